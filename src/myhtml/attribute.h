#pragma once

#include "myhtml/node.h"

// A handle on one attribute of one node, found by name when the handle is
// made, and set or removed through assignment.
//
// Setting an attribute removes the one of that name and appends the new one,
// so written out it comes last; the node is marked changed and its start tag
// is written anew. Assignments to virtual nodes (see node.h) are ignored,
// and so is removing an attribute the node does not have.
//
// The value a handle read stays readable for the life of the tree, whatever
// is assigned later: texts are never freed before the tree goes.
//
// Ownership: the handle owns nothing; it does not own `name`, which the
// caller keeps alive. REQUIRES: the tree and `name` outlive the handle.
// Thread safety as Tree. Intentionally copyable.

namespace Quillmere::MyHTML {

namespace Internal {
struct AttributeEntry;
}

class Attribute {
public:
    // The attribute `name` of `node` (names compare without regard to ASCII
    // case); the handle refers to no attribute when the node has none of
    // that name or is invalid.
    Attribute(Node const& node, char const* name);

    virtual ~Attribute() = default;

    // The value (character references decoded; "" for an attribute without
    // a value), null when the handle refers to no attribute.
    char const* value() const;

    // True when the handle refers to an attribute.
    bool exists() const { return _entry != nullptr; }

    // Sets the attribute to `value` (appended last) or, for null, removes it;
    // both mark the node changed. Nothing happens on a virtual node, nor when
    // null is assigned to an attribute the node does not have.
    Attribute& operator=(char const* value);

private:
    Node _node;
    Internal::AttributeEntry const* _entry = nullptr;
    char const* _name;
};

} // namespace Quillmere::MyHTML
