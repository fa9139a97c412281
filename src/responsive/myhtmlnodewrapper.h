#pragma once

#include "myhtml/attribute.h"
#include "myhtml/node.h"
#include "responsive/nodewrapper.h"

#include <list>

// A NodeWrapper over a node of the source-preserving editor (MyHTML). Every
// edit marks the node changed, so that exactly its start tag, text or
// comment is written anew; edits of nodes without bytes of their own (those
// the parser implied) are ignored. content() of an element is "".
//
// Ownership: the wrapper does not own the node handle it is given; it owns
// the attribute handles it hands values out of (whose texts the tree keeps).
// REQUIRES: the handle and its container outlive the wrapper. Thread safety
// as NodeWrapper.

namespace Quillmere::Responsive::HyperText {

class MyHtmlNodeWrapper : public NodeWrapper {
public:
    // A wrapper of `node` (null: a wrapper of nothing).
    explicit MyHtmlNodeWrapper(MyHTML::Node* node) : _node(node) {}

    bool valid() const override;

    // Builds libxml2 nodes from the editor's view of the subtree, edits
    // applied: comments and texts as such, elements with their attributes
    // (except one named "_comment") and their children that are not ignored.
    void copyTo(Html::Dom::Node& target) const override;

    char const* name() const override;
    std::string content() const override;
    void content(std::string const& text) const override;
    char const* attribute(char const* name) const override;
    void attribute(char const* name, char const* value) override;
    void attribute(char const* name, std::string const& value) override;
    void attribute(char const* name, char const* value) const override;
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const override;
    void removeAttribute(char const* name) override;
    bool isComment() const override;

private:
    MyHTML::Node* _node;
    mutable std::list<MyHTML::Attribute> _attributes;
};

} // namespace Quillmere::Responsive::HyperText
