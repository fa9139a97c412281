#pragma once

#include "responsive/imageimpl.h"

// An ImageImpl over an "img" element of raw HTML, on either back end. Reads
// give null for a missing attribute; writes go straight to the node, and
// removing an attribute sets it to null, which removes it on both back ends.
//
// Ownership: the node wrapper is not owned and must outlive this object.
// Lives on the stack of one traversal callback; one thread. Not copyable.

namespace Quillmere::Responsive {

namespace HyperText {
class NodeWrapper;
}

class DomImage : public ImageImpl {
public:
    // REQUIRES: node is not null.
    explicit DomImage(HyperText::NodeWrapper* node) : _node(node) {}

    // The node's attribute, or null.
    char const* attribute(char const* name) const override;

    // Sets the node's attribute (a null value removes it); marks the image
    // modified.
    void attribute(char const* name, char const* value) override;

    // Removes the node's attribute; marks the image modified.
    void removeAttribute(char const* name) override;

    // Whether anything was written through this object.
    bool modified() const { return _modified; }

private:
    HyperText::NodeWrapper* _node;
    bool _modified = false;
};

} // namespace Quillmere::Responsive
