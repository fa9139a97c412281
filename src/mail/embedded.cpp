#include "mail/embedded.h"

#include <stdexcept>

namespace Quillmere::Mail {

namespace {

Mime::ContentID idOf(Mime::Object const* part)
{
    Mime::Value const& value = part->header().get("content-id");
    return Mime::ContentID(value.data(), value.size());
}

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

Embedded::Embedded(Mime::Object const* part)
    : _part(part), _id(idOf(part)), _contentType(contentTypeOf(part)), _disposition(dispositionOf(part))
{
    if (!_disposition.setting().equals("inline")) throw std::runtime_error("This is not an embedded object");
}

std::string const& Embedded::filename() const
{
    std::string const& filename = _disposition.params().get("filename");
    return filename.empty() ? _contentType.params().get("name") : filename;
}

bool checkEmbedded(Mime::Object const& part, bool expected)
{
    try {
        Embedded embedded(&part);
        return expected;
    } catch (...) {
        return !expected;
    }
}

} // namespace Quillmere::Mail
