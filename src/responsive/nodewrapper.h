#pragma once

#include <functional>
#include <string>

// One node of a DocumentWrapper as a traversal callback sees it, whichever
// back end holds it: its name, text, attributes, Outlook conditional
// comments, and a copy of it into the libxml2 tree of the message.
//
// Names: the tag name of an element; the libxml2 back end names text and
// comment nodes "text" and "comment", the source-preserving one "-text" and
// "_comment".
//
// The texts returned by attribute(name) stay readable until the wrapper goes
// (each read keeps its own attribute handle), whatever is set meanwhile.
//
// Ownership: a wrapper does not own its node; it is made by its document
// wrapper for one callback call and destroyed right after. Thread safety:
// one thread at a time. Not copyable.

namespace Quillmere::Html::Dom {
class Node;
}

namespace Quillmere::Responsive::HyperText {

class NodeWrapper {
public:
    NodeWrapper() = default;
    NodeWrapper(NodeWrapper const&) = delete;
    NodeWrapper& operator=(NodeWrapper const&) = delete;

    virtual ~NodeWrapper() = default;

    // True when the wrapper stands for a node.
    virtual bool valid() const = 0;

    // Appends a copy of the node and its subtree, edits applied, as the last
    // child of `target` (an element of a libxml2 tree).
    virtual void copyTo(Html::Dom::Node& target) const = 0;

    // The node's name (see above); null when the wrapper holds no node.
    virtual char const* name() const = 0;

    // The node's text: for text and comments their own; for an element the
    // text of its descendants on the libxml2 back end, "" on the
    // source-preserving one.
    virtual std::string content() const = 0;

    // Sets the node's text (on the source-preserving back end the node is
    // then written anew).
    virtual void content(std::string const& text) const = 0;

    // The value of the attribute `name`, null when the node has none.
    virtual char const* attribute(char const* name) const = 0;

    // Set the attribute `name` to `value`; a null value removes it. The
    // libxml2 back end keeps an existing attribute in its place; the
    // source-preserving one moves it to the end and rewrites the start tag
    // (nothing happens on nodes without bytes of their own).
    virtual void attribute(char const* name, char const* value) = 0;
    virtual void attribute(char const* name, std::string const& value) = 0;
    virtual void attribute(char const* name, char const* value) const = 0;

    // Calls `callback` with each attribute (name, value) in the node's order.
    virtual void attributes(std::function<void(char const* name, char const* value)> const& callback) const = 0;

    // Removes the attribute `name` when the node has it.
    virtual void removeAttribute(char const* name) = 0;

    // True for a comment node.
    virtual bool isComment() const = 0;

    // Replaces the inside of a conditional comment by `html`: the text up to
    // and including the last open marker and from the first close marker on
    // are kept (each empty when its marker is missing).
    void replaceMSContent(std::string const& html) const;

protected:
    // The markers of an Outlook conditional comment.
    char const* const closeMarker = "<![endif";
    char const* const openMarker = "]>";
};

} // namespace Quillmere::Responsive::HyperText
