/*
 * Reads an attribute's value through libxml2 into a copy owned by the handle, and refreshes that
 * copy after each assignment.
 */
#include "html/attribute.h"

#include "html/internal.h"
#include "xml/library.h"

namespace Quillmere::Html::Dom {

Attribute::Attribute(xmlNode* node, char const* name)
    : _node(node), _record(XML::hasProp(node, Internal::x(name))), _name(name), _value(nullptr)
{
    if (_record != nullptr) _value = XML::getProp(node, Internal::x(name));
}

Attribute::Attribute(Attribute&& other) noexcept
    : _node(other._node), _record(other._record), _name(other._name), _value(other._value)
{
    // Without this, both destructors would free the same copy; the source keeps its node and name.
    other._value = nullptr;
}

Attribute::~Attribute()
{
    XML::free(_value);
}

Attribute& Attribute::operator=(char const* value)
{
    if (_node == nullptr) return *this;
    XML::free(_value);
    _value = nullptr;
    XML::setProp(_node, Internal::x(_name), Internal::x(value));
    _value = XML::getProp(_node, Internal::x(_name));
    return *this;
}

} // namespace Quillmere::Html::Dom
