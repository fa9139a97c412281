#include "mail/filepart.h"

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

FilePart::FilePart(Mime::Object const* part)
    : _part(part), _contentType(contentTypeOf(part)), _disposition(dispositionOf(part))
{
}

std::string const& FilePart::filename() const
{
    std::string const& filename = _disposition.params().get("filename");
    return filename.empty() ? _contentType.params().get("name") : filename;
}

} // namespace Quillmere::Mail
