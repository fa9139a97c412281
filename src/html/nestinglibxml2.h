#pragma once

#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "html/nestingxmlreader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// libxml2's HTML parser (2.9.14) as the HTML scan (Html::Nesting) follows
// it, in its two uses here: a whole document (html, head and body implied
// where missing) and a fragment with nothing implied, its bytes read as
// Nesting::Reading says. It keeps the parser's
// stack of names: its tokenizer, the start tags that close the current
// element, the end tags that close up to the element they name unless one
// of higher rank is open above it, and the html, head, body and p elements
// it implies. How it reads the bytes is the NestingXmlReader's. It charges
// the parser's work as it goes: every token, the comparisons of a tag's
// attributes, the open elements an end tag (or a body start tag) makes it
// look at, and character references. Part of the scan.
//
// One simulation reads one text on one thread; it points into the text and
// the tally, which must outlive it. Not copyable.

namespace Quillmere::Html::Internal {

class NestingLibxml2 {
public:
    // A simulation of the parse of `text` (`document`: a whole document)
    // read as `reading`, that counts into `tally`; `invalid` when the text
    // holds a NUL or a character XML does not allow (LowBytes). REQUIRES:
    // text and tally outlive it.
    NestingLibxml2(std::string_view text, bool document, Nesting::Reading reading, NestingTally& tally,
                   bool invalid);

    NestingLibxml2(NestingLibxml2 const&) = delete;
    NestingLibxml2& operator=(NestingLibxml2 const&) = delete;

    // Reads the text to its end, or until the tally is over a limit.
    void run();

    // The longest name libxml2 reads (of an element or attribute).
    static constexpr size_t maximumName = 100;

private:
    // The ranks of end tags (see rank()).
    static constexpr int ranks = 8;


    // What the current element's last child is, as far as the text that
    // follows goes: libxml2 adds text to a text it follows (and CDATA to
    // CDATA) instead of making a node.
    enum class Last : uint8_t { Other, Text, Cdata };

    // One open element: its name, and the innermost entry at or below it of
    // at least each rank.
    struct Open {
        uint32_t name;
        std::array<int32_t, ranks> above;
    };

    // The parser's content loop, step by step: the order of its checks
    // decides what a "<" starts.
    void walk();

    // The most libxml2 could make of a text that the scan cannot follow: as
    // much as any text of its length makes (every element but the implied
    // ones needs a "<" and a letter).
    void lost();

    // Whether the parser of a whole document takes the first bytes for the
    // mark of another encoding than UTF-8 (UTF-16, UCS-4, EBCDIC) and reads
    // the text in it, whatever encoding it was told.
    bool foreignEncoding() const;

    // Whether the parser, left to pick the encoding, may switch to one that
    // does not read ASCII as ASCII (UTF-7, UTF-16, ISO-2022-JP, EBCDIC, any
    // not known to be safe) because the text names it: after "charset=",
    // or in a meta element (whose attribute values may spell one with
    // character references).
    bool switchable() const;

    // Whether a document type declaration starts at the scan position.
    bool doctypeAt() const;

    // Blanks, comments and processing instructions, a document type and
    // more of them before the content; false when the parser stops there.
    bool prolog();

    // The lower-case name at `at`; the scan position is not moved.
    uint32_t nameAt(size_t at, bool dot);

    // The text from `begin` to `end` in lower case (in _name).
    std::string_view lowered(size_t begin, size_t end);

    // Past the name at `at`, as far as libxml2 reads it (maximumName).
    size_t nameEnd(size_t at) const;

    // Past the blanks at `at`.
    size_t skipBlanks(size_t at) const;

    // The levels open now, the document's own html, head and body not
    // counted.
    size_t levels() const;

    // Opens the element `name`; pushMade() one the text has no start tag for.
    void push(uint32_t name);
    void pushMade(uint32_t name);

    // Closes the current element.
    void pop();

    // Whether an element `name` is open.
    bool open(uint32_t name) const { return name < _positions.size() && !_positions[name].empty(); }

    // The current element's name, None when nothing is open.
    uint32_t top() const { return _stack.empty() ? static_cast<uint32_t>(None) : _stack.back().name; }

    // Opens the html, head or body elements a document implies before
    // the element `name`.
    void implied(uint32_t name);

    // The paragraph libxml2 implies for text where nothing but html or
    // head is open.
    void paragraph();

    // A character reference gives a paragraph unless it stands for no
    // character XML allows.
    void reference();

    // A run of text.
    void characters();

    // The first `quote` or NUL from `at`, or the end; `ampersands` counts
    // the "&" before it.
    size_t quoteOrNul(size_t at, char quote, size_t& ampersands) const;

    // Past the bytes of ASCII from `at` that are neither "<" nor "&";
    // `blank` becomes false when one of them is above the space.
    size_t plainRun(size_t at, bool& blank) const;

    // A start tag; false when the parser stops there.
    bool startTag();

    // Whether a start tag `name` is dropped where it stands (a second html
    // or body, a head out of place), counted with the work of finding out.
    bool misplaced(uint32_t name);

    // Past an attribute's value that starts at `at` (quoted, or up to a
    // blank or ">"), its references counted.
    size_t attributeValue(size_t at);

    // The work of the reference ("&") at `at`: a look-up of its name in
    // the table of entities, a numeric one read, an error.
    uint64_t referenceWork(size_t at) const;

    // Charges the characters XML does not allow from `from` to `to`, read
    // where the parser reports them (each an error).
    void controls(size_t from, size_t to);

    // Charges the bytes read since the last charge.
    void charge()
    {
        size_t const to = std::min(_text.size(), std::max(_at, _charged));
        _tally.work(static_cast<uint64_t>(to - _charged) * Steps::libxml2Byte);
        _charged = to;
    }

    // Whether the element `name`, spelled from `begin` to `end`, is one of
    // HTML 4's, whose table libxml2 knows (any other is an error).
    bool known(uint32_t name, size_t begin, size_t end);

    // True when it closed the element it names, the current one then.
    bool endTag();

    // The content of a script or style element, up to "</" and a letter.
    void scriptContent();

    // A text of `kind` read: a node unless it joins the one before.
    void text(Last kind)
    {
        if (_last == kind) return;
        _tally.node(1, NestingTally::Part::text);
        _last = kind;
    }

    // Nodes of markup made in the current element (or a text ended): the
    // elements of start tags, their attributes, and comments and
    // declarations.
    void markup(size_t tags, size_t attributes, size_t texts)
    {
        _tally.node(tags, NestingTally::Part::tag);
        _tally.node(attributes, NestingTally::Part::attribute);
        _tally.node(texts, NestingTally::Part::text);
        _last = Last::Other;
    }

    // A comment; false when it does not end.
    bool comment();

    // A processing instruction.
    void instruction();

    // A quoted literal at `p`; npos when it runs to the end or a NUL.
    size_t literal(size_t p) const;

    // Whether a quote stands at `p`.
    bool quoteAt(size_t p) const { return p < _text.size() && (_text[p] == '"' || _text[p] == '\''); }

    // A document type declaration; false when the parser stops there.
    bool doctype();

    std::string_view _text;
    bool _invalid; // the text holds a NUL or a character XML does not allow
    bool _document;
    Nesting::Reading _reading;
    NestingTally& _tally;
    NestingXmlReader _reader;
    NestingNames _names;
    std::string _name;
    // The last name read by nameAt(): where, with or without ".", its
    // number and its end.
    size_t _nameAt = std::string_view::npos;
    bool _nameDot = false;
    bool _nameDotted = false; // read with "." otherwise than without
    uint32_t _nameNumber = None;
    size_t _nameEnd = 0; // past the name as last read
    size_t _at = 0;
    size_t _charged = 0; // the bytes charged
    std::vector<uint8_t> _known; // by name: 0 not looked up yet, 1 HTML 4's, 2 not
    std::vector<Open> _stack;
    std::vector<std::vector<int32_t>> _positions;
    bool _restarted = false;
    Last _last = Last::Other;
    int _seen = 1;         // 3 once a head was opened, 10 once a body was
    size_t _discarded = 0; // misplaced html, head and body start tags
};

} // namespace Quillmere::Html::Internal
