/*
 * Checks that an attribute exists before copying its value, so a null node, null name or absent
 * attribute leaves both pointers null and the destructor nothing to free.
 */
#include "rss/xmlattribute.h"

#include "xml/library.h"

namespace Quillmere::XML {

Attribute::Attribute(xmlNode* node, char const* name) : _node(node), _record(nullptr), _name(name), _value(nullptr)
{
    if (_node == nullptr || _name == nullptr) return;
    auto const* key = reinterpret_cast<xmlChar const*>(_name);
    _record = XML::hasProp(_node, key);
    if (_record != nullptr) _value = XML::getProp(_node, key);
}

Attribute::Attribute(Attribute&& other) noexcept
    : _node(other._node), _record(other._record), _name(other._name), _value(other._value)
{
    // Without this, both handles' destructors would free the same copy.
    other._value = nullptr;
}

Attribute::~Attribute()
{
    if (_value != nullptr) XML::free(_value);
}

} // namespace Quillmere::XML
