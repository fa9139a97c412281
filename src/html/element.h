#pragma once

#include "html/node.h"

#include <memory>
#include <string>

// A handle on an element of a libxml2 HTML tree, with the element's inline
// style.
//
// Ownership goes by attachment, not by handle: a node attached to a parent
// belongs to the tree and is freed with it; a handle destroyed while its
// node has no parent frees the node and its whole subtree. Hence a detached
// element may have exactly one live handle at a time (moving a handle passes
// that ownership on), while handles on attached elements may be copied
// freely.
//
// The inline style (css()) is parsed from the "style" attribute on the first
// call and shared by the copies made after it; it is written back into the
// attribute when the last handle sharing it goes, always before the node
// could be freed (see inlinecss.h).
//
// REQUIRES: the tree outlives the handle. Thread safety as Node. Copyable
// within the rule above; movable.

namespace Quillmere::Html::Dom {

class InlineCss;

class Element : public Node {
public:
    // Makes an element named `tag` in the parent's document and attaches it
    // as the parent's last child.
    Element(Node const& parent, char const* tag);

    // Makes a detached element named `tag` in `document`; attach it later with
    // Node::append, or let this handle free it.
    Element(Document const& document, char const* tag);

    // A handle on an existing element; throws std::bad_cast when the node is
    // null or not an element.
    explicit Element(Node const& node);

    Element(Element const& other) = default;
    Element(Element&& other) noexcept;

    // Drops this handle's share of the inline style first (the last share
    // writes it back), then takes over the node and the style of `other`;
    // the previous node is freed when it is detached and is not other's.
    Element& operator=(Element const& other);
    Element& operator=(Element&& other) noexcept;

    // Writes the inline style back when this was its last share, then frees
    // the node when it has no parent.
    ~Element() override;

    // Makes an element named `tag` in this element's document with one text
    // child holding `text` (none when text is null) and attaches it as the
    // last child. The new handle has no inline style of its own yet.
    Element append(char const* tag, char const* text = nullptr) const;

    // Node::append stays available beside the overload above.
    using Node::append;

    // Sets the inline CSS `property` to `value`; an empty value removes it.
    void css(std::string const& property, std::string const& value);

private:
    // Writes the style back if this was its last share and frees a detached
    // node unless it is `keep`.
    void release(xmlNode* keep) noexcept;

    std::shared_ptr<InlineCss> _css;
};

} // namespace Quillmere::Html::Dom
