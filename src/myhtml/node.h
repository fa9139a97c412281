#pragma once

#include "myhtml/status.h"

#include <cstddef>
#include <functional>
#include <string>

// A handle on one node of a parsed Tree: navigation that passes over the
// nodes the output cannot show, the node's texts and attributes, and the two
// edits that change what the tree writes (setNodeValue, remove; attributes
// are set through Attribute).
//
// Kinds and names: an element is named by its lower-case tag name, a text
// node "-text", a comment "_comment".
//
// Positions and the derived predicates: every node made from a token of the
// source has a position, the bytes of its start tag (element), of the whole
// comment, or of its run of text; nodes the parser made itself (the
// fragment's root, implied elements such as a tbody, and copies of
// formatting elements made by formatting reconstruction or the adoption
// agency, whose start tag belongs to the original) have none. A node is
// virtual when it has no position or was removed; it is ignored when it was
// removed, or has no position and all of its children are ignored. Edits of
// virtual nodes are ignored; navigation passes over ignored ones.
//
// Ownership: a handle owns nothing; the tree owns the node. A handle whose
// node is null is invalid. REQUIRES: the tree outlives the handle. Thread
// safety as Tree. Intentionally copyable: copies refer to the same node.

namespace Quillmere::MyHTML {

class Tree;

namespace Internal {
struct Record;
}

class Node {
public:
    // An invalid handle.
    Node() = default;

    // A handle on `record` of `tree` (null record: invalid).
    Node(Tree* tree, Internal::Record* record) : _tree(tree), _record(record) {}

    virtual ~Node() = default;

    // True when the handle refers to a node.
    bool valid() const { return _record != nullptr; }

    // The tree of the node (null for an invalid handle).
    Tree* tree() const { return _tree; }

    // The next sibling, passing over ignored ones.
    Node next() const;

    // The previous sibling, passing over ignored ones.
    Node prev() const;

    // The first child; while it is ignored, its next sibling.
    Node firstChild() const;

    // The last child; while it is ignored, its previous sibling.
    Node lastChild() const;

    // The parent (invalid for the root).
    Node parent() const;

    // The tag name, "-text" or "_comment"; null for an invalid handle.
    char const* name() const;

    bool isElement() const;
    bool isText() const;
    bool isComment() const;

    // The current text of a text or comment node (character references
    // decoded); null for elements and invalid handles.
    char const* text() const;

    // The node's status (Untouched for an invalid handle).
    Status status() const;

    // See the predicates above; both false for an invalid handle.
    bool isVirtual() const;
    bool isIgnored() const;

    // The node's bytes in the source text; length 0 when it has none.
    size_t begin() const;
    size_t length() const;

    // The texts of every text and comment node below the node, in document
    // order, removed ones included; a text or comment node gives its own.
    std::string textContent() const;

    // Sets the text of a text or comment node (on an element: marks its
    // start tag for rewriting and nothing else) and marks the node changed.
    // Null counts as the empty text. False, and nothing done, for an invalid
    // handle.
    bool setNodeValue(char const* text);

    // Marks the node removed (its bytes, its children's and the end tags up
    // to the next node that stays are left out of the output) and makes
    // this handle invalid. Nothing for an invalid handle.
    void remove();

    // Calls `callback` with each attribute (name, value) in the node's order,
    // edits included. Nothing for an invalid handle or a node that is no
    // element.
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const;

    // Walks the node's children depth first in document order, passing over
    // ignored nodes: the callback gets each node, and a true answer walks the
    // node's children before its next sibling (unless the callback removed
    // the node). Exceptions of the callback pass through.
    void traverse(std::function<bool(Node&)> const& callback) const;

    // Walks `first` (even when it is ignored) and its following siblings by
    // the rule of traverse().
    static void walk(Node first, std::function<bool(Node&)> const& callback);

    // The same node of the same tree.
    bool operator==(Node const& other) const { return _record == other._record; }

    // The editor's own record of the node.
    Internal::Record* record() const { return _record; }

private:
    Tree* _tree = nullptr;
    Internal::Record* _record = nullptr;
};

} // namespace Quillmere::MyHTML
