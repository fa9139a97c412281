#pragma once

#include <functional>
#include <memory>
#include <string>

// One parsed piece of raw HTML behind one editing interface, whichever HTML
// back end holds it: the libxml2 tree (DomDocumentWrapper) or the
// source-preserving editor (MyHtmlFragmentWrapper, MyHtmlDocumentWrapper).
// The owners of raw HTML choose the back end when they parse; from then on
// they and the link and image facades walk the nodes, edit them and turn
// the result back into text only through this class and NodeWrapper.
//
// Ownership: a wrapper owns its parsed tree; wrappers are shared through
// std::shared_ptr by their owners, and node wrappers live only inside one
// traversal callback. Thread safety: one thread at a time.

namespace Quillmere::Responsive::HyperText {

class NodeWrapper;

class DocumentWrapper {
public:
    virtual ~DocumentWrapper() = default;

    // Walks the nodes depth first in document order: the callback gets a
    // wrapper of each node (valid for that call only), and a true answer
    // walks the node's children before its next sibling. Exceptions of the
    // callback pass through.
    virtual void traverse(std::function<bool(NodeWrapper&)> const& callback) = 0;

    // The HTML as text, edits applied.
    virtual std::string html() const = 0;

    // The HTML as text, edits applied, of a wrapper that parsed `source`:
    // where no edit touched it, `source` byte for byte. The source-preserving
    // back ends give html(), which already is that; the libxml2 one carries
    // its attribute edits into `source` instead of writing its repaired tree.
    virtual std::string edited(std::string const& source) const
    {
        (void)source;
        return html();
    }

    // An independent copy of the current state, owned by the caller. Throws
    // std::runtime_error when a back end cannot parse its own text again.
    virtual std::unique_ptr<DocumentWrapper> clone() const = 0;
};

} // namespace Quillmere::Responsive::HyperText
