/*
 * Reads a file's settings and picks its kind from the JSON, for attachments and embedded items
 * alike.
 */
#include "responsive/fileitem.h"

#include "json/value.h"
#include "responsive/onlineattachment.h"
#include "responsive/onlineembeddeditem.h"
#include "responsive/rawattachment.h"
#include "responsive/rawembeddeditem.h"

namespace Quillmere::Responsive {

FileSettings::FileSettings(Version const& version, JSON::Value const& json) : _name(version, json.get("name")) {}

template <typename Self, typename Settings>
std::shared_ptr<Self const> FileItem<Self, Settings>::create(Version const& version, JSON::Value const& json)
{
    if (!json.isObject()) return nullptr;
    // Tested before "url", so an item with both strings is raw and its address is not used.
    if (json.get("data").isString()) return std::make_shared<RawFile<Self>>(version, json);
    if (json.get("url").isString()) return std::make_shared<OnlineFile<Self>>(version, json);
    return nullptr;
}

// create() is defined only in this file, so both kinds must be instantiated here.
template class FileItem<Attachment, FileSettings>;
template class FileItem<EmbeddedItem, EmbeddedSettings>;

} // namespace Quillmere::Responsive
