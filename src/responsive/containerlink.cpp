/*
 * Forwards link reads to _current and sends writes through writable(), which replaces _current
 * with a copy the first time. From then on both pointers share one object, so a read after a write
 * sees the new value.
 */
#include "responsive/containerlink.h"

#include "responsive/linkcontainer.h"

#include <utility>

namespace Quillmere::Responsive {

ContainerLink::ContainerLink(std::shared_ptr<LinkContainer const> container) : _current(std::move(container)) {}

ContainerLink::~ContainerLink() = default;

LinkContainer& ContainerLink::writable()
{
    if (!_copy) {
        // This is the one place that sets _copy, so a setter counts as a change even when it
        // writes the value already there.
        _copy = _current->writable();
        _current = _copy;
    }
    return *_copy;
}

char const* ContainerLink::url() const
{
    return _current->attribute("href");
}

void ContainerLink::url(char const* value)
{
    writable().attribute("href", value);
}

char const* ContainerLink::attribute(char const* name) const
{
    return _current->attribute(name);
}

void ContainerLink::attribute(char const* name, char const* value)
{
    writable().attribute(name, value);
}

void ContainerLink::removeAttribute(char const* name)
{
    writable().removeAttribute(name);
}

void ContainerLink::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    callback("href", _current->attribute("href"));
    callback("title", _current->attribute("title"));
    // The lambda holds the callback by reference, so it must not be kept beyond this call.
    _current->attributes().members([&callback](char const* name, JSON::Value const& value) {
        if (value.isString()) callback(name, value.c_str());
    });
}

} // namespace Quillmere::Responsive
