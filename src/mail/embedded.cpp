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

Embedded::Embedded(Mime::Object const* part) : Embedded(part, idOf(part)) {}

Embedded::Embedded(Mime::Object const* part, Mime::ContentID id) : FilePart(part), _id(std::move(id))
{
    if (!disposition().setting().equals("inline")) throw std::runtime_error("This is not an embedded object");
}

} // namespace Quillmere::Mail
