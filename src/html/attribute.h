#pragma once

#include "xml/functions.h"

// One attribute of an element, read when the handle is made and set through
// assignment.
//
// The handle keeps its own copy of the value (made by libxml2 and released
// with XML::free), so value() stays valid until the handle is assigned again
// or destroyed, whatever else happens to the attribute. It does not own the
// node, nor the name, which the caller keeps alive.
//
// REQUIRES: the node and `name` outlive the handle. Thread safety as Node.
// Movable, not copyable (it owns its copy of the value).

namespace Quillmere::Html::Dom {

class Attribute {
public:
    // Looks the attribute `name` of `node` up and copies its value.
    Attribute(xmlNode* node, char const* name);

    Attribute(Attribute const&) = delete;
    Attribute& operator=(Attribute const&) = delete;
    Attribute(Attribute&& other) noexcept;
    Attribute& operator=(Attribute&&) = delete;

    // Releases the copy of the value.
    virtual ~Attribute();

    // The value, null when the attribute is absent (an attribute present
    // without a value reads as the empty text).
    char const* value() const { return reinterpret_cast<char const*>(_value); }

    // True when the attribute existed when the handle was made.
    bool existed() const { return _record != nullptr; }

    // Sets the attribute (creating or replacing it; a null value keeps it
    // without a value), then copies the stored value again. Does nothing on a
    // handle without a node.
    Attribute& operator=(char const* value);

private:
    xmlNode* _node;
    xmlAttr* _record;
    char const* _name;
    xmlChar* _value;
};

} // namespace Quillmere::Html::Dom
