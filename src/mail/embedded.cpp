/*
 * Builds an inline item from a part by two routes, one that throws and one that returns an empty
 * optional, both handing an identifier already read to a private constructor.
 */
#include "mail/embedded.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Mail {

namespace {

Mime::ContentID idOf(Mime::Object const* part)
{
    Mime::Value const& value = part->header().get("content-id");
    return Mime::ContentID(value.data(), value.size());
}

} // namespace

// The argument idOf(part) is evaluated before the delegated constructor starts, hence before the
// FilePart base reads its fields.
Embedded::Embedded(Mime::Object const* part) : Embedded(part, idOf(part)) {}

Embedded::Embedded(Mime::Object const* part, Mime::ContentID id) : FilePart(part), _id(std::move(id))
{
    if (!disposition().setting().equals("inline")) throw std::runtime_error("This is not an embedded object");
}

// Does not look at the disposition type, so a caller must have checked it, as parse does.
Embedded::Embedded(FilePart const& fields, Mime::ContentID id) : FilePart(fields), _id(std::move(id)) {}

std::optional<Embedded> Embedded::parse(Mime::Object const* part)
{
    // In the constructor's order: the identifier, the content fields, the
    // disposition type.
    Mime::Value const& value = part->header().get("content-id");
    std::optional<Mime::ContentID> id = Mime::ContentID::parse(value.data(), value.size());
    if (!id) return std::nullopt;
    std::optional<FilePart> const fields = FilePart::parse(part);
    if (!fields || !fields->disposition().setting().equals("inline")) return std::nullopt;
    return Embedded(*fields, std::move(*id));
}

} // namespace Quillmere::Mail
