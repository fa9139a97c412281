#include "responsive/embedded.h"

namespace Quillmere::Responsive {

Embedded::Embedded(Version const& version, JSON::Value const& json)
{
    if (!json.isArray()) return;
    size_t const size = json.size();
    items.reserve(size);
    for (size_t index = 0; index < size; ++index) {
        if (auto item = EmbeddedItem::create(version, json.element(index))) items.push_back(std::move(item));
    }
}

Embedded::Embedded(Embedded const& source, Karvolin::Data const* data)
{
    items.reserve(source.items.size());
    for (auto const& item : source.items) items.push_back(item->personalize(data));
}

bool Embedded::compile(bool tolerate) const
{
    bool all = true;
    for (auto const& item : items) all = item->compile(tolerate) && all;
    return all;
}

} // namespace Quillmere::Responsive
