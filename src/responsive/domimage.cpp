/*
 * Forwards an image's attribute reads and writes to its HTML node and remembers whether anything
 * was written.
 */
#include "responsive/domimage.h"

#include "responsive/nodewrapper.h"

namespace Quillmere::Responsive {

char const* DomImage::attribute(char const* name) const
{
    return _node->attribute(name);
}

void DomImage::attribute(char const* name, char const* value)
{
    static_cast<HyperText::NodeWrapper const*>(_node)->attribute(name, value);
    _modified = true;
}

void DomImage::removeAttribute(char const* name)
{
    // The typed null picks the text overload, where null means removal.
    static_cast<HyperText::NodeWrapper const*>(_node)->attribute(name, static_cast<char const*>(nullptr));
    _modified = true;
}

} // namespace Quillmere::Responsive
