#include "responsive/embeddeditem.h"

#include "mime/contentid.h"
#include "responsive/onlineembeddeditem.h"
#include "responsive/rawembeddeditem.h"

namespace Quillmere::Responsive {

namespace {

std::string idOf(JSON::Value const& json)
{
    JSON::Value const id = json.get("id");
    // An item without an id has no id text: it fails when it is prepared.
    return id.isNull() ? std::string() : std::string(id.c_str());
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
    return Mime::ContentID(id.data(), id.size());
}

std::string EmbeddedItem::name() const
{
    return _settings->name().process(_data, false);
}

} // namespace Quillmere::Responsive
