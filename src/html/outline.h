#pragma once

#include "html/nestingnames.h"
#include "html/nestingtokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A light outline of the editor's HTML5 tree builder (Gumbo 0.10.1, the
// fragment parse with a div for context) over the tokens of a counting
// tokenizer: the stack of open elements as far as markup keeps to the
// rules that make no element of their own, and the elements that the
// builder does make where they are plain to see ("</p>" and "</br>", the
// tbody, tr and colgroup of a table written without them). Markup beyond
// what it follows (a formatting element that a close would leave open to be
// reopened, an end tag the adoption agency copies elements for, select,
// svg and math, foster-parented content, forms, templates and the rest) it
// gives up on: lost() turns true, and its reader then takes the full scan
// (Html::Nesting), or charges what it cannot tell at the most. Where it is
// not lost, the tree builder makes no element beyond its start tags but
// those it counts, and reads every text in the tokenizer state the outline
// sets.
//
// Part of the census of markup (Html::MarkupReader); nobody else uses it.
// It points into the texts its tokens come from (the names of the open
// elements), which must outlive it. Intentionally copyable (a loop's
// reading is compared with the outline it began with); one thread.

namespace Quillmere::Html::Internal {

class Outline {
public:
    // One open element: its Tag (Unknown for a name the builder does not
    // know, named then as written).
    struct Open {
        uint32_t tag;
        std::string_view name;
    };

    // The most elements open at once that it follows: its every look down
    // the stack (for an element in scope, the element an end tag names)
    // stops within so many, so that a token costs it a bounded number of
    // steps whatever the markup. Deeper markup it gives up on (its reader
    // then takes the full scan, which bounds its work of its own).
    static constexpr size_t deepest = 64;

    // Takes the next token of the text (a start or end tag, or a text),
    // switching `tokens` to the state the builder would read on in.
    // Nothing after it is lost.
    void take(Token const& token, NestingTokenizer& tokens);

    // Whether markup it does not follow has been read.
    bool lost() const { return _lost; }

    // The elements made beyond the start tags so far.
    uint64_t made() const { return _made; }

    // The stack of open elements, the fragment's root not included.
    std::vector<Open> const& stack() const { return _stack; }

    // Whether text may stand where the next token goes and the builder put
    // it there as it stands: the current node is no table, table section,
    // row or column group (where it would be foster-parented).
    bool inBody() const;

    // What a piece of markup read on its own needs of the outline it is
    // read in, for it to build there what it built alone (see admits()).
    enum Need : uint32_t {
        closesParagraph = 1, // a start tag that closes a "p" in button scope
        closesItem = 2,      // "li"
        closesDefinition = 4, // "dd" or "dt"
        closesHeading = 8,   // a heading that closes a heading
        opensAnchor = 16,    // "a"
        opensNobr = 32,      // "nobr"
    };

    // What the start tags read so far need (Need bits).
    uint32_t needs() const { return _needs; }

    // Whether everything read so far was closed within it: no element left
    // open, and no end tag that looked below the elements it opened.
    bool balanced() const { return _stack.empty() && !_reachedBelow; }

    // Whether markup that needs `needs` (read on its own, balanced and not
    // lost) builds here what it built alone: none of its start tags would
    // close an element open here, or meet an "a" or "nobr" here.
    bool admits(uint32_t needs) const;

    // The same outline: the same elements open (names compared in any
    // case), equally lost.
    bool operator==(Outline const& other) const;

    // Back to the outline of a text's beginning, keeping its stack's room.
    void reset()
    {
        _stack.clear();
        _tables = 0;
        _made = 0;
        _needs = 0;
        _lost = false;
        _reachedBelow = false;
    }

private:
    // Gives up.
    void lose() { _lost = true; }
    void push(uint32_t tag, std::string_view name);
    void pop();
    // Closes the elements from `at` up.
    void truncate(size_t at);
    // Whether `open` is the element named by `tag` (and `name` when the
    // tag is Unknown).
    static bool is(Open const& open, uint32_t tag, std::string_view name);
    // The index of the innermost element named so in scope (Scope of
    // nestinggumbo.h: the default, list item or button scope), or -1.
    enum class Scope { Default, ListItem, Button };
    int64_t inScope(uint32_t tag, Scope scope) const;
    // Pops the elements above `at` and the one at `at`, unless one of
    // those above is a formatting element (which the builder would reopen
    // later): lost then.
    void popTo(size_t at);
    // Closes a "p" in button scope.
    void closeParagraph();
    // An "li", "dd" or "dt" start tag: closes the item it finds.
    void closeItem(uint32_t tag);
    // The index of the innermost cell (td, th), or -1, and whether a table,
    // section or row lies above it.
    int64_t cell() const;
    // Closes the innermost cell and what is open in it.
    void closeCell();
    // The rules of the table modes, for the current node `top` (a table,
    // section, row or column group).
    void inTable(Token const& token, uint32_t tag, NestingTokenizer& tokens);
    void startInBody(Token const& token, uint32_t tag, NestingTokenizer& tokens);
    void endInBody(Token const& token, uint32_t tag);
    // Switches `tokens` for the text of the element just opened.
    void raw(uint32_t tag, std::string_view name, NestingTokenizer& tokens);

    std::vector<Open> _stack;
    // The parts of tables open (a table, a section, a row, a cell, a column
    // group): without any, text stands in the body and no cell is open.
    size_t _tables = 0;
    uint64_t _made = 0;
    uint32_t _needs = 0;
    bool _lost = false;
    bool _reachedBelow = false;
};

} // namespace Quillmere::Html::Internal
