#include "responsive/embeddeditem.h"

#include "responsive/mime.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

std::string idOf(JSON::Value const& json)
{
    JSON::Value const id = json.get("id");
    // An item without an id has no id text: it fails when it is prepared.
    return id.isNull() ? std::string() : std::string(id.c_str());
}

// The longest id that still fits on the field's first line behind
// "Content-ID: ": a longer one could not be written at all.
constexpr size_t maximumIdSize = 998 - (sizeof "Content-ID: " - 1);

// Whether the message, always written as 7-bit text, can carry `id` as it
// stands: control bytes would be folded away or break the field, and
// 8-bit bytes have no 7-bit form in a Content-ID.
bool writable(std::string const& id)
{
    return id.size() <= maximumIdSize && std::all_of(id.begin(), id.end(), [](char c) {
               auto const byte = static_cast<unsigned char>(c);
               return byte >= 0x20 && byte < 0x7F;
           });
}

} // namespace

EmbeddedSettings::EmbeddedSettings(Version const& version, JSON::Value const& json)
    : FileSettings(version, json), _json(json), _id(idOf(json))
{
}

Mime::ContentID EmbeddedItem::contentId() const
{
    std::string const& id = settings().id();
    Mime::ContentID contentId(id.data(), id.size());
    if (!writable(contentId.id())) throw std::runtime_error("Invalid content-id: " + id);
    return contentId;
}

void EmbeddedItem::Placement::add(MIME& mime, std::string const& name, char const* data, size_t size,
                                  char const* type, std::shared_ptr<void const> owner) const
{
    mime.embedShared(_id, name.c_str(), data, size, type, std::move(owner));
}

} // namespace Quillmere::Responsive
