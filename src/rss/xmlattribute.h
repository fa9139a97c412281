#pragma once

#include "xml/functions.h"

// One attribute of an element of a libxml2 tree, read when the handle is
// made: the handle keeps its own copy of the value (made by libxml2,
// released with XML::free when the handle goes), so value() stays valid for
// the handle's life whatever happens to the tree.
//
// Ownership: owns only the copy of the value; not the node, nor `name`,
// which the caller keeps alive. REQUIRES: the node outlives the handle's
// construction, `name` the handle. Thread safety: one thread at a time per
// tree. Movable, not copyable (it owns its copy).

namespace Quillmere::XML {

class Attribute {
public:
    // Looks the attribute `name` of `node` up and copies its value (a null
    // node reads as one without attributes).
    Attribute(xmlNode* node, char const* name);

    Attribute(Attribute const&) = delete;
    Attribute& operator=(Attribute const&) = delete;
    Attribute(Attribute&& other) noexcept;
    Attribute& operator=(Attribute&&) = delete;

    // Releases the copy of the value.
    virtual ~Attribute();

    // The value, null when the attribute is absent.
    char const* value() const { return reinterpret_cast<char const*>(_value); }

    // True when the attribute existed when the handle was made.
    bool exists() const { return _record != nullptr; }

private:
    xmlNode* _node;
    xmlAttr* _record;
    char const* _name;
    xmlChar* _value;
};

} // namespace Quillmere::XML
