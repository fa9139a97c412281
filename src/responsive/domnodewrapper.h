#pragma once

#include "html/attribute.h"
#include "responsive/nodewrapper.h"

#include <list>

// A NodeWrapper over a node of a libxml2 HTML tree (Html::Dom). Every
// operation goes straight to libxml2: attributes set keep their place, a
// null value removes the attribute, and content() of an element is the text
// of all its descendants.
//
// Ownership: the wrapper does not own the node handle it is given (nor the
// node); it owns the attribute handles it hands values out of.
// REQUIRES: the handle and its tree outlive the wrapper. Thread safety as
// NodeWrapper.

namespace Quillmere::Html::Dom {
class Node;
}

namespace Quillmere::Responsive::HyperText {

class DomNodeWrapper : public NodeWrapper {
public:
    // A wrapper of `node` (null: a wrapper of nothing).
    explicit DomNodeWrapper(Html::Dom::Node* node) : _node(node) {}

    bool valid() const override;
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
    Html::Dom::Node* _node;
    mutable std::list<Html::Dom::Attribute> _attributes;
};

} // namespace Quillmere::Responsive::HyperText
