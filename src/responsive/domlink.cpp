/*
 * Forwards link reads and writes to the node wrapper. Both url methods go through the attribute
 * methods, so setting the address raises the modified flag there, even when the new value equals
 * the old.
 */
#include "responsive/domlink.h"

#include "responsive/nodewrapper.h"

namespace Quillmere::Responsive {

char const* DomLink::url() const
{
    return attribute("href");
}

void DomLink::url(char const* value)
{
    attribute("href", value);
}

char const* DomLink::attribute(char const* name) const
{
    return _node->attribute(name);
}

void DomLink::attribute(char const* name, char const* value)
{
    _node->attribute(name, value);
    _modified = true;
}

void DomLink::removeAttribute(char const* name)
{
    _node->removeAttribute(name);
    _modified = true;
}

void DomLink::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    _node->attributes(callback);
}

} // namespace Quillmere::Responsive
