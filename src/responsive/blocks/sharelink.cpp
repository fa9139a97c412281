/*
 * Computes the address that a share icon points to. Attributes are merged once, at construction,
 * but the address is built on each url() call from the container, the rendered description and the
 * link's data, until a fixed address takes its place.
 */
#include "responsive/blocks/sharelink.h"

#include "responsive/linkcontainer.h"
#include "responsive/platforms/base.h"
#include "responsive/template.h"

namespace Quillmere::Responsive {

namespace {

JSON::Value merged(LinkContainer const* container, Platform::Base const* platform)
{
    JSON::Value result = container->attributes().clone(true);
    JSON::Value const& own = platform->attributes();
    if (result.isObject()) {
        if (own.isObject())
            own.members([&result](char const* name, JSON::Value const& value) { result.set(name, value); });
        return result;
    }
    // Without container attributes the platform's own are cloned, or an empty object is made, so
    // the link can always set attributes.
    return own.isObject() ? own.clone(true) : JSON::Value::newObject();
}

} // namespace

ShareLink::ShareLink(Template const* description, LinkContainer const* container, Platform::Base const* platform)
    : SocialLink(platform, merged(container, platform)), _container(container), _description(description)
{
}

ShareLink::ShareLink(ShareLink const& other, LinkContainer const* container, Karvolin::Data const* data)
    : SocialLink(other, data), _container(container), _description(other._description)
{
}

char const* ShareLink::url() const
{
    if (fixed()) return stored();
    // Rendered leniently whatever the output flags say, as url() does not know them.
    std::string const text = _description->process(data(), true);
    return store(platform().share(*_container, text, data()));
}

} // namespace Quillmere::Responsive
