#include "responsive/attachment.h"

#include "json/value.h"
#include "responsive/onlineattachment.h"
#include "responsive/rawattachment.h"

namespace Quillmere::Responsive {

Attachment::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json) : _name(version, json.get("name")) {}

std::shared_ptr<Attachment const> Attachment::create(Version const& version, JSON::Value const& json)
{
    if (json.isObject() && json.get("data").isString()) return std::make_shared<RawAttachment>(version, json);
    if (json.isObject() && json.get("url").isString()) {
        return std::make_shared<OnlineAttachment>(std::make_shared<Attachment::ReadOnly>(version, json),
                                                  std::make_shared<OnlineAttachment::ReadOnly>(version, json), nullptr);
    }
    return nullptr;
}

bool Attachment::compile(bool tolerate) const
{
    return _settings->name().compile(tolerate);
}

std::string Attachment::name() const
{
    return _settings->name().process(_data, false);
}

} // namespace Quillmere::Responsive
