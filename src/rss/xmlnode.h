#pragma once

#include "xml/functions.h"

#include <string>

// A handle on an element of a libxml2 XML tree, for reading what a feed
// says: attribute values and the text below the element.
//
// The handle never frees the node. REQUIRES: the tree outlives the handle.
// Thread safety: one thread at a time per tree. Intentionally copyable.

namespace Quillmere::XML {

class Node {
public:
    // A handle on `node` (which may be null).
    explicit Node(xmlNode* node = nullptr) : _node(node) {}

    // Does nothing: the tree owns the node.
    virtual ~Node() = default;

    // The libxml2 node.
    xmlNode* node() const { return _node; }

    // The value of the attribute `name`; empty when it is absent, has no
    // value, or the handle holds no node.
    std::string operator[](char const* name) const;

    // Every text below the element, in document order, each as libxml2's
    // XML writer writes a text node: "&", "<" and ">" come back as "&amp;",
    // "&lt;" and "&gt;" (callers decode references afterwards). The content
    // of CDATA sections counts as text and is written the same way; a
    // reference to an entity is written as it stands ("&name;"), never
    // expanded; comments and processing instructions are skipped. Empty for
    // a null node or one without children.
    std::string textContent() const;

private:
    xmlNode* _node;
};

} // namespace Quillmere::XML
