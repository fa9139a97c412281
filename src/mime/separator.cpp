/*
 * Derives the delimiter pattern of a multipart body from the header's Content-Type field.
 * Construction and parse() follow the same steps, but one reports a failure by throwing and the
 * other by an empty result.
 */
#include "mime/separator.h"

#include "mime/header.h"
#include "mime/param.h"

#include <memory>
#include <stdexcept>

namespace Quillmere::Mime {

namespace {

ContentType read(Header const& header)
{
    Value const& value = header.get("content-type");
    return ContentType(value.data(), value.size(), true);
}

} // namespace

// The type is read in the initialiser, so a malformed field throws before the boundary is looked
// up.
Separator::Separator(Header const& header) : _type(read(header))
{
    std::shared_ptr<Param> const boundary = _type.params().parameter("boundary");
    if (!boundary) {
        Value const& value = header.get("content-type");
        throw std::runtime_error("boundary missing for content-type: " + std::string(value.data(), value.size()));
    }
    // A boundary value of abc gives the pattern --abc.
    _pattern = "--" + boundary->value().value();
}

Separator::Separator(ContentType const& type, Param const& boundary)
    : _type(type), _pattern("--" + boundary.value().value())
{
}

std::optional<Separator> Separator::parse(Header const& header)
{
    Value const& value = header.get("content-type");
    std::optional<ContentType> const type = ContentType::parse(value.data(), value.size(), true);
    if (!type) return std::nullopt;
    std::shared_ptr<Param> const boundary = type->params().parameter("boundary");
    if (!boundary) return std::nullopt;
    // Uses the private constructor, which takes the parts already checked and does not read the
    // header again.
    return Separator(*type, *boundary);
}

} // namespace Quillmere::Mime
