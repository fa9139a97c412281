/*
 * Parses a part's two content fields into values held beside the part pointer, either throwing or
 * returning nothing on a bad field, and picks the file name from the parsed parameters.
 */
#include "mail/filepart.h"

#include <utility>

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

// Members are initialised in declaration order, so the content type is parsed first; when both
// fields are bad, its error is the one thrown.
FilePart::FilePart(Mime::Object const* part)
    : _part(part), _contentType(contentTypeOf(part)), _disposition(dispositionOf(part))
{
}

FilePart::FilePart(Mime::Object const* part, Mime::ContentType type, Mime::ContentDisposition disposition)
    : _part(part), _contentType(std::move(type)), _disposition(std::move(disposition))
{
}

std::optional<FilePart> FilePart::parse(Mime::Object const* part)
{
    // In the constructor's order, so that both refuse for the same field.
    Mime::Value const& type = part->header().get("content-type");
    std::optional<Mime::ContentType> contentType = Mime::ContentType::parse(type.data(), type.size(), true);
    if (!contentType) return std::nullopt;
    Mime::Value const& disposition = part->header().get("content-disposition");
    std::optional<Mime::ContentDisposition> read = Mime::ContentDisposition::parse(disposition.data(), disposition.size());
    if (!read) return std::nullopt;
    return FilePart(part, std::move(*contentType), std::move(*read));
}

// An empty "filename" counts as a missing one: filename="" with name="a.pdf" gives "a.pdf". The
// result is a reference that may point into this object's parsed fields, so copy it to keep it
// longer than the FilePart.
std::string const& FilePart::filename() const
{
    std::string const& filename = _disposition.params().get("filename");
    return filename.empty() ? _contentType.params().get("name") : filename;
}

} // namespace Quillmere::Mail
