#include "responsive/embeddeditem.h"

#include "mime/contentid.h"
#include "responsive/onlineembeddeditem.h"
#include "responsive/rawembeddeditem.h"

#include <algorithm>
#include <stdexcept>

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

EmbeddedItem::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _json(json), _name(version, json.get("name")), _id(idOf(json))
{
}

std::shared_ptr<EmbeddedItem const> EmbeddedItem::create(Version const& version, JSON::Value const& json)
{
    if (json.isObject() && json.get("data").isString()) return std::make_shared<RawEmbeddedItem>(version, json);
    if (json.isObject() && json.get("url").isString()) {
        return std::make_shared<OnlineEmbeddedItem>(std::make_shared<EmbeddedItem::ReadOnly>(version, json),
                                                    std::make_shared<OnlineEmbeddedItem::ReadOnly>(version, json),
                                                    nullptr);
    }
    return nullptr;
}

bool EmbeddedItem::compile(bool tolerate) const
{
    return _settings->name().compile(tolerate);
}

Mime::ContentID EmbeddedItem::contentId() const
{
    std::string const& id = _settings->id();
    Mime::ContentID contentId(id.data(), id.size());
    if (!writable(contentId.id())) throw std::runtime_error("Invalid content-id: " + id);
    return contentId;
}

std::string EmbeddedItem::name() const
{
    return _settings->name().process(_data, false);
}

} // namespace Quillmere::Responsive
