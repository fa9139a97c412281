#pragma once

#include "myhtml/handle.h"
#include "myhtml/node.h"
#include "myhtml/tree.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// A parsed piece of HTML together with its source: walked and edited through
// Node and Attribute, and written back with every stretch of the source that
// no edit touched copied byte for byte.
//
// Output (source(), operator<<): the source text from start to end, where
//   - a changed element contributes its start tag written anew (lower-case
//     name, every attribute as name="value" in the node's order, values
//     escaped; its end tag and children are the source's, children handled
//     one by one);
//   - a changed text node its text escaped (unescaped inside script, style
//     and the other raw-text elements), a changed comment "<!--" + text +
//     "-->" (a text that would close the comment early gets the ">" of every
//     "-->" and "--!>", and of a leading ">" or "->", written as "&gt;");
//   - a removed node nothing: its bytes and its children's are skipped up to
//     the next following node that stays; when its parent has no such node
//     left, the parent's end tag is written in place of the skipped one, and
//     so on upwards (at the top the rest of the source is left out).
// A changed node whose bytes lie before output already written (the parser
// moves some nodes, foster-parented text for one) is not written anew: the
// output never repeats or reorders source bytes. With `whole` set (used by
// nobody in the service) the tree is instead serialised whole, as an HTML5
// serialiser writes it.
//
// The text is scanned before it is parsed (see Tree): a container is never
// made of text the scan refuses.
//
// Ownership: the container owns its copy of the text, the parser handle and
// the tree, in that order of construction (the tree points into the text).
// Thread safety: one container is used by one thread at a time. Neither
// copyable nor movable: node handles point into it.

namespace Quillmere::MyHTML {

class Container {
public:
    Container(Container const&) = delete;
    Container& operator=(Container const&) = delete;

    virtual ~Container() = default;

    // Walks the nodes depth first in document order: the first top-level node
    // (even when it is ignored) and its following siblings by the rule of
    // Node::traverse (a true answer of the callback walks the node's
    // children). Exceptions of the callback pass through.
    void traverse(std::function<bool(Node&)> const& callback);

    // The edited tree as text (see above).
    std::string source() const;

    // Writes source() to `stream`.
    friend std::ostream& operator<<(std::ostream& stream, Container const& container);

    // An output sink: writes `length` bytes to the std::ostream at `context`;
    // answers 0.
    static int print_callback(char const* data, size_t length, void* context);

    // The first top-level node (invalid for an empty text).
    Node first() { return _tree.first(); }

    // The tree.
    Tree& tree() { return _tree; }

    // The text as it was parsed.
    std::string const& original() const { return _source; }

    // The parse mode: true, the text parsed as the content of a div.
    bool fragment() const { return _fragment; }

    // The output mode; false (the source-preserving writer) unless set.
    bool whole() const { return _whole; }
    void whole(bool whole) { _whole = whole; }

    // The scan's verdict on `written`, which is source() as it is now, for
    // a parse of it by the editor's parser that need not scan it again: the
    // verdict the text was parsed with, carried over the edits
    // (Html::Nesting::carry) where they provably build the same tree.
    // Edits that may: start tags of HTML elements written anew with other
    // attributes (not those whose attributes the tree builder looks at, see
    // carry), a comment's new text. Nullopt after any other edit (a node
    // removed, a text changed, an element of svg or math, whose end tags
    // match their start tags as written), and in `whole` mode. Throws
    // std::logic_error when `written` is not source().
    std::optional<Html::Nesting::Verdict> sourceVerdict(std::string_view written) const;

protected:
    // Takes `text` as the source and parses it (`fragment`: as the content of
    // a div) over a parser for texts of at most `limit` bytes, taking
    // `verdict` as Tree does. Throws as Tree does.
    Container(std::string text, bool fragment, size_t limit, Html::Nesting::Verdict const* verdict = nullptr);

private:
    void preserve(std::string& out) const;
    void serialise(std::string& out) const;

    std::string _source;
    Handle _handle;
    bool _fragment;
    Tree _tree;
    bool _whole = false;
};

} // namespace Quillmere::MyHTML
