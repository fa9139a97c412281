#pragma once

#include "html/node.h"

#include <string>

// A handle on a comment node of a libxml2 HTML tree.
//
// Ownership as Element: the handle frees its node when destroyed while the
// node has no parent, so a detached comment has exactly one live handle.
//
// REQUIRES: the tree outlives the handle. Thread safety as Node. Copyable
// within that rule; movable.

namespace Quillmere::Html::Dom {

class Comment : public Node {
public:
    // Makes a comment holding `text` in the parent's document and attaches it
    // as the parent's last child.
    Comment(Node const& parent, char const* text);

    // A handle on an existing comment; throws std::bad_cast when the node is
    // null or not a comment.
    explicit Comment(Node const& node);

    Comment(Comment const& other) = default;
    Comment(Comment&& other) noexcept;
    Comment& operator=(Comment const& other);
    Comment& operator=(Comment&& other) noexcept;

    // Frees the node when it has no parent.
    ~Comment() override;

    // The comment's text, empty when it has none.
    std::string text() const;

    // `text` in a form that cannot end a comment before its own "-->" when it
    // is written between "<!--" and "-->": every "-->" and "--!>" gets its ">"
    // written as "&gt;", and so does a ">" or "->" at the very start (which an
    // HTML parser reads as an empty comment). Every other text, conditional
    // comments included, comes back unchanged.
    static std::string escape(std::string const& text);

    // True when escape() would change `text`.
    static bool unsafe(std::string const& text);
};

} // namespace Quillmere::Html::Dom
