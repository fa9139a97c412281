#pragma once

#include "html/attribute.h"
#include "xml/functions.h"

#include <functional>

// A plain handle on one node of a libxml2 HTML tree.
//
// The handle holds a pointer and nothing else: it never copies the tree and
// never frees anything. Every operation goes straight to libxml2 through the
// run-time binding. Callers that need more (names, parents, siblings, node
// types, attribute lists) read the libxml2 node behind node() directly.
//
// The handle classes that derive from Node differ only in what they free:
// an Element, Text or Comment handle frees its node when it is destroyed
// while the node has no parent (ownership by attachment, see element.h), and
// a Document frees the tree it made or parsed.
//
// REQUIRES: the tree outlives every handle on its nodes; libxml2 was
// initialised (XML::available()) before the tree was made.
// Thread safety: one tree, and the handles on it, are used by one thread at
// a time. Intentionally copyable: copies view the same node.

namespace Quillmere::Html::Dom {

class Comment;
class Document;
class Element;
class MSComment;
class Text;

class Node {
public:
    // A handle on `node`, which may be null.
    Node(xmlNode* node = nullptr) : _node(node) {}

    virtual ~Node() = default;

    // The libxml2 node (null for an empty handle).
    xmlNode* node() const { return _node; }

    // Depth-first walk over the descendants, not the node itself: the
    // callback gets each child in order, and a true answer walks that
    // child's children before the next sibling. The next sibling is read
    // after the callback returned, so nodes it attaches after the current
    // one are visited too. Exceptions of the callback pass through; an empty
    // callback throws std::bad_function_call on a node with children.
    // REQUIRES: the callback neither frees nor detaches the node it is given.
    void traverse(std::function<bool(Node&)> const& callback) const;

    // Sets the attribute `name`, replacing one of that name. A null value
    // keeps the attribute without a value (HTML output writes the bare name).
    void attribute(char const* name, char const* value) const;

    // A handle for reading the attribute `name` or assigning a new value.
    // REQUIRES: `name` outlives the handle.
    Attribute attribute(char const* name) const;

    // Adds `name` to the "class" attribute unless one of its pieces
    // (separated by single blanks) already equals it without regard to case.
    void addClass(char const* name) const;

    // A borrowed view of the node's document (a null view for a null node);
    // new nodes for this tree are made in it.
    Document document() const;

    // Attaches the detached node of `child` as the last child. libxml2 merges
    // a text node into a text node before it and frees the added one; the
    // child handle then refers to the merged node. Throws std::runtime_error
    // when the child is already attached somewhere.
    void append(Node& child) const;

    // Views of the same node. Each throws std::bad_cast when the node is
    // null or not of that kind; MSComment also throws std::runtime_error for a
    // comment that is not a conditional comment (see mscomment.h).
    operator Element() const;
    operator Text() const;
    operator Comment() const;
    operator MSComment() const;

protected:
    xmlNode* _node;
};

} // namespace Quillmere::Html::Dom
