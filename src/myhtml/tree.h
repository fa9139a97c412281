#pragma once

#include "html/nesting.h"
#include "myhtml/node.h"

#include <cstddef>
#include <memory>

// One parsed tree over a Handle: the HTML5 parse of a text, with the node
// status and the edits of every node kept beside the parser's own tree.
//
// The tree points into the text it was parsed from and never copies it: node
// positions are offsets into that text. Everything the parse and the edits
// allocate lives in the tree's own arena and goes with the tree at once.
//
// Ownership: the tree owns its nodes and edits; it does not own the text or
// the handle. REQUIRES: the text outlives the tree (a Container keeps its
// own copy). Thread safety: one tree and its node handles are used by one
// thread at a time. Neither copyable nor movable: node handles point into it.

namespace Quillmere::MyHTML {

class Handle;

namespace Internal {
struct TreeState;
}

class Tree {
public:
    // Parses `length` bytes of `text` (UTF-8) at once. `fragment` true parses
    // the text as the content of a div element, as HTML5 fragment parsing
    // prescribes; false parses a whole document. Throws std::runtime_error
    // "failed to parse fragment: " and the status text (myhtml_status_to_string)
    // when the text is larger than the handle's limit or the parser gives no
    // tree. Malformed markup never fails: the parser repairs it. Before the
    // parser reads a byte, the text is scanned (Html::Nesting::admit, which
    // also charges the request's budget; the scan follows this parser), or
    // `verdict` is taken when it is not null (Html::Nesting::judge()'s, or
    // carry()'s, on this very text for the editor's parser at least; one on
    // anything else throws std::logic_error): text refused throws
    // Html::Nesting::Refused with the problem, a request budget passed
    // throws Toolbox::Budget::Exceeded, and no tree is built. Markup the
    // parser would end the process on never reaches it.
    Tree(Handle& handle, char const* text, size_t length, bool fragment,
         Html::Nesting::Verdict const* verdict = nullptr);

    Tree(Tree const&) = delete;
    Tree& operator=(Tree const&) = delete;

    // Releases every node, text and edit of the tree.
    virtual ~Tree();

    // The first top-level node: the first child of the fragment's html root
    // (or of the document); invalid for an empty text.
    Node first();

    // The fragment's html root (or the document), which has no position.
    Node root();

    // The parse mode the tree was made with.
    bool fragment() const { return _fragment; }

    // The scan's verdict on the text, taken or made before the parse.
    Html::Nesting::Verdict const& verdict() const { return _verdict; }

    // The editor's own state of the tree, for Node, Attribute and Container.
    Internal::TreeState& state() const { return *_state; }

private:
    std::unique_ptr<Internal::TreeState> _state;
    bool _fragment;
    Html::Nesting::Verdict _verdict;
};

} // namespace Quillmere::MyHTML
