#include "mail/attachment.h"

#include <stdexcept>

namespace Quillmere::Mail {

namespace {

Mime::ContentType contentTypeOf(Mime::Object const* part)
{
    Mime::Value const& value = part->header().get("content-type");
    return Mime::ContentType(value.data(), value.size(), true);
}

Mime::ContentDisposition dispositionOf(Mime::Object const* part)
{
    Mime::Value const& value = part->header().get("content-disposition");
    return Mime::ContentDisposition(value.data(), value.size());
}

} // namespace

Attachment::Attachment(Mime::Object const* part)
    : _part(part), _contentType(contentTypeOf(part)), _disposition(dispositionOf(part))
{
    Mime::ContentDisposition::Setting const& setting = _disposition.setting();
    if (!setting.equals("attachment") && !setting.equals("inline")) {
        throw std::runtime_error("This is not an attachment");
    }
    if (filename().empty()) throw std::runtime_error("Attachment without a filename");
}

std::string const& Attachment::filename() const
{
    std::string const& filename = _disposition.params().get("filename");
    return filename.empty() ? _contentType.params().get("name") : filename;
}

bool checkAttachment(Mime::Object const& part, bool expected)
{
    try {
        Attachment attachment(&part);
        return expected;
    } catch (...) {
        return !expected;
    }
}

} // namespace Quillmere::Mail
