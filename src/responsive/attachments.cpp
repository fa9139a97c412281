#include "responsive/attachments.h"

#include "json/value.h"

namespace Quillmere::Responsive {

Attachments::Attachments(Version const& version, JSON::Value const& json)
{
    if (!json.isArray()) return;
    size_t const size = json.size();
    items.reserve(size);
    for (size_t index = 0; index < size; ++index) {
        if (auto attachment = Attachment::create(version, json.element(index))) items.push_back(std::move(attachment));
    }
}

Attachments::Attachments(Attachments const& source, Karvolin::Data const* data)
{
    items.reserve(source.items.size());
    for (auto const& attachment : source.items) items.push_back(attachment->personalize(data));
}

bool Attachments::compile(bool tolerate) const
{
    bool all = true;
    for (auto const& attachment : items) all = attachment->compile(tolerate) && all;
    return all;
}

} // namespace Quillmere::Responsive
