#pragma once

#include "responsive/linkimpl.h"

// A LinkImpl over an "a" element of raw HTML, on either back end: the
// address is the attribute "href", and every write goes straight to the
// node (on the source-preserving back end the start tag is then written
// anew).
//
// Ownership: the node wrapper is not owned and must outlive this object;
// texts read come from the wrapper and stay valid as long as it lives.
// Lives on the stack of one traversal callback; one thread. Not copyable.

namespace Quillmere::Responsive {

namespace HyperText {
class NodeWrapper;
}

class DomLink : public LinkImpl {
public:
    // REQUIRES: node is not null.
    explicit DomLink(HyperText::NodeWrapper* node) : _node(node) {}

    // The attribute "href", or null.
    char const* url() const override;

    // Sets "href"; marks the link modified.
    void url(char const* value) override;

    // The node's attribute, or null.
    char const* attribute(char const* name) const override;

    // Sets the node's attribute (a null value removes it); marks the link
    // modified.
    void attribute(char const* name, char const* value) override;

    // Removes the node's attribute; marks the link modified.
    void removeAttribute(char const* name) override;

    // The node's attributes in their order.
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const override;

    // Whether anything was written through this object.
    bool modified() const { return _modified; }

private:
    HyperText::NodeWrapper* _node;
    bool _modified = false;
};

} // namespace Quillmere::Responsive
