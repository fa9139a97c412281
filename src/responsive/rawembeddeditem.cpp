#include "responsive/rawembeddeditem.h"

#include "json/value.h"
#include "responsive/mime.h"

namespace Quillmere::Responsive {

RawEmbeddedItem::RawEmbeddedItem(Version const& version, JSON::Value const& json)
    : EmbeddedItem(std::make_shared<EmbeddedItem::ReadOnly>(version, json), nullptr),
      _raw(std::make_shared<ReadOnly>(json))
{
}

RawEmbeddedItem::RawEmbeddedItem(RawEmbeddedItem const& source, Karvolin::Data const* data)
    : EmbeddedItem(source.sharedSettings(), data), _raw(source._raw)
{
}

std::shared_ptr<EmbeddedItem const> RawEmbeddedItem::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<RawEmbeddedItem>(*this, data);
}

std::shared_ptr<Generator const> RawEmbeddedItem::prepare(Resources*, unsigned flags) const
{
    return std::make_shared<RawEmbeddedItemGenerator>(
        flags, std::static_pointer_cast<RawEmbeddedItem const>(shared_from_this()), contentId());
}

void RawEmbeddedItem::RawEmbeddedItemGenerator::prepare(MIME& mime) const
{
    std::string const name = _item->name();
    std::string const& content = _item->raw().content();
    mime.embedCopy(_id, name.c_str(), content.data(), content.size(), _item->raw().typeOrNull());
}

} // namespace Quillmere::Responsive
