#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// A cheap look at what a piece of HTML costs the parsers, taken from its
// text before any parser builds a tree of it: how deeply the tree nests, and
// how many elements the tree builder makes on top of the text's own start
// tags. The HTML5 tree build, the selector matching of the style sheet and
// every walk over the tree cost more the deeper the tree is, and the tree
// builder's repairs (formatting elements reopened in every paragraph, the
// adoption agency's copies) can make far more elements than the text has
// tags, so hostile markup is turned away here, in time linear in its length.
//
// The scan follows the text as each parser that reads HTML here would: the
// HTML5 tree builder as the fragment parse of the editor uses it (the text
// as the content of a div), and libxml2's HTML parser in its two uses (a
// whole document, and a fragment with nothing implied). For each it keeps
// the parser's own stack of open elements: the tokenizer's states (comments,
// raw text, script escapes, attribute quoting), the elements each parser
// closes by itself (a long list of unclosed "p", "li", "td", "tr" or
// "option" stays flat), scopes, tables, "select", "svg" and "math", the
// list of active formatting elements with its reconstruction and the
// adoption agency. The figures are the most of all three, and each is an
// upper bound: no parser builds a deeper tree or more elements from the
// same text. Where a parser's behaviour is not followed exactly, the scan
// counts more, never less. Where libxml2 would read the text in a way the
// scan does not follow (a whole document that opens with the mark of
// UTF-16, UCS-4 or EBCDIC; a name in a declaration read while libxml2
// converts broken UTF-8 to Latin-1), the scan counts what any text of that
// length could make.
//
// Levels: the number of elements open at once, the document's own "html",
// "head" and "body" at the bottom of the stack not counted ("<div><div>" is
// two, "<table><tr><td>" four: table, the implied tbody, tr and td).
// Elements: those a parser makes that stand for no start tag of the text
// (implied ones, reopened formatting elements, copies), over the whole text.
//
// Stateless; safe from any thread.

namespace Quillmere::Html {

class Nesting {
public:
    // The most levels a piece of HTML may nest. Browsers stop nesting at a
    // few hundred levels (Chromium's parser adds anything below 512 levels as
    // a sibling instead), and mail clients render far less, so no message
    // that anyone reads needs more; the figure keeps the work per request
    // small.
    static constexpr size_t maximum = 1000;

    // The most elements a piece of HTML may make the tree builder add beyond
    // its own start tags. Sloppy markup costs a few per paragraph (an unclosed
    // "font" reopened in each); the bound keeps a tree in proportion to the
    // text that made it.
    static constexpr size_t maximumElements = 100000;

    // What the scan found: the most levels open at once and the elements
    // made beyond the start tags (see above). Intentionally copyable.
    struct Bounds {
        size_t levels = 0;
        size_t elements = 0;
        // The editor's parser (Gumbo) fails on the text and ends the
        // process, or reads svg or math in a table in a way the scan does
        // not follow (so that it may fail further on): the markup must never
        // reach it. The figures then count only the text before that point.
        bool breaksParser = false;
    };

    // The bounds of `text`. The scan stops as soon as the levels pass
    // `levels` or the elements pass `elements`; a figure that passed its
    // limit is then only known to be larger than it. Never throws but
    // std::bad_alloc.
    static Bounds measure(std::string_view text, size_t levels = std::numeric_limits<size_t>::max(),
                          size_t elements = std::numeric_limits<size_t>::max());

    // Whether `text` nests more than `limit` levels. Never throws but
    // std::bad_alloc.
    static bool exceeds(std::string_view text, size_t limit = maximum);

    // The problem text for markup that nests more than `limit` levels:
    // "nested too deeply: more than " and the limit in decimal and " levels".
    static std::string problem(size_t limit = maximum);

    // The problem text for markup that makes more than `limit` elements:
    // "reopens too many elements: more than " and the limit in decimal.
    static std::string elementsProblem(size_t limit = maximumElements);

    // The problem text for markup the editor's parser cannot build: "holds
    // markup the HTML parser cannot build: svg or math mixed into HTML
    // table, select or document parts".
    static std::string parserProblem();
    // Every check with the default limits: "" for text within them, else the
    // problem text of the first one failed (markup the parser cannot build,
    // then depth, then elements).
    // Never throws but std::bad_alloc.
    static std::string check(std::string_view text);
};

} // namespace Quillmere::Html
