#pragma once

#include "html/node.h"

// A handle on a text node of a libxml2 HTML tree.
//
// Ownership as Element: the handle frees its node when destroyed while the
// node has no parent, so a detached text node has exactly one live handle.
//
// REQUIRES: the tree outlives the handle. Thread safety as Node. Copyable
// within that rule; movable.

namespace Quillmere::Html::Dom {

class Text : public Node {
public:
    // Makes a text node holding `text` in the parent's document and attaches
    // it as the parent's last child. When the parent's last child is a text
    // node already, libxml2 merges the two; this handle then refers to the
    // merged node.
    Text(Node const& parent, char const* text);

    // A handle on an existing text node; throws std::bad_cast when the node
    // is null or not a text node.
    explicit Text(Node const& node);

    Text(Text const& other) = default;
    Text(Text&& other) noexcept;
    Text& operator=(Text const& other);
    Text& operator=(Text&& other) noexcept;

    // Frees the node when it has no parent.
    ~Text() override;
};

} // namespace Quillmere::Html::Dom
