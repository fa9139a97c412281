#pragma once

#include "html/nestingnames.h"
#include "html/nestingtally.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The HTML5 tokenizer as the HTML scan (Html::Nesting) follows it for the
// editor's parser (Gumbo 0.10.1): the text as start tags, end tags, text and
// the end, with the states that hide markup (comments, raw text, script
// escapes, attribute quoting, CDATA in svg and math). Tags carry their
// names as numbers (NestingNames) and, for svg and math, the number of the
// text an end tag is matched by. The tokenizer's own work (comments passed
// over, attributes compared, character references) it charges to the tally
// as it reads, and it looks at the request's budget at every comment it
// passes over. Part of the scan.
//
// One tokenizer reads one text on one thread; it points into the text, the
// names and the tally, which must outlive it. Not copyable.

namespace Quillmere::Html::Internal {

// The namespace of an element.
enum class Space : uint8_t { Html, Svg, Math };

// An attribute as a start tag writes it (views into the text).
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// One token of the text.
struct Token {
    enum Kind { Start, End, Text, Eof } kind = Eof;
    uint32_t name = None;    // as the tokenizer reads it
    uint32_t tag = None;     // as the HTML rules see it
    uint32_t written = None; // what an end tag in svg or math is matched by
    bool selfClosing = false;
    bool content = false; // a text with a character other than U+0000
    bool solid = false;   // a text with a character that may be other than white space
    bool blank = true;    // a text of white space only (U+0000 is none)
    // Comments and declarations passed over before the token (the editor's
    // parser makes a comment of most).
    size_t passed = 0;
    // The bytes of a text.
    size_t length = 0;
    // Where the token stands in the text: [begin, end) (a text's bytes, a
    // tag from its "<" past its ">"; comments passed over before it lie
    // before begin).
    size_t begin = 0;
    size_t end = 0;
    // A tag's attributes (an end tag's make no nodes), and a start tag's
    // kept: a counting reader keeps none, and none beyond the tokenizer's
    // limit is kept.
    size_t attributeCount = 0;
    std::vector<Attribute> attributes;
    // A counting reader's start or end tag: its name as written.
    std::string_view spelled;
    // At the end (kind Eof): the text ended inside the tag from `begin`;
    // a start tag libxml2 makes an element of as the text ends inside it
    // (kind Start) says so too.
    bool cutTag = false;

    // The value of the attribute `name` (lower case), or null.
    std::string_view const* attribute(std::string_view name) const
    {
        for (Attribute const& entry : attributes)
            if (equalsLower(entry.name, name)) return &entry.value;
        return nullptr;
    }
};

// White space to the HTML5 tokenizer.
inline bool html5Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class NestingTokenizer {
public:
    // The content models the tokenizer reads text in; Closing is libxml2's
    // script and style, whose text any end tag ends (see libxml2()).
    enum class State { Data, Rcdata, Rawtext, Script, Plaintext, Closing };

    // A tokenizer of `text` that numbers names with `names` and charges its
    // work to `tally`. REQUIRES: text, names and tally outlive the tokenizer.
    NestingTokenizer(std::string_view text, NestingNames& names, NestingTally& tally)
        : _text(text), _names(names), _tally(tally)
    {
    }

    // Switches to the content model of the element just started.
    void state(State state, std::string_view name);

    // Switches to the state the tree builder reads the text of the element
    // `tag` (a Tag) just started in, in any insertion mode: RCDATA for title
    // and textarea, raw text for style, xmp, iframe, noembed and noframes,
    // script data, plain text. Any other tag changes nothing.
    void enter(uint32_t tag);

    // Whether CDATA sections are read (the current node is no HTML element).
    void foreign(bool foreign) { _foreign = foreign; }

    // For a reader that only counts the parts: no tag gets its number
    // (`name`), nor the name an end tag in svg or math would match
    // (`written`); a tag's `tag` is its Tag as NestingNames::tagOf() has
    // it (Unknown for a name without one, whatever the editor's parser
    // knows it as); and
    // next() charges the tally nothing (character references are not looked
    // for). The parts and their order stay the same.
    void counting(bool counting) { _counting = counting; }

    // For a counting reader: reads as libxml2's HTML parser tells markup
    // apart, or more: a tag's name may begin with "_" or ":" as well as a
    // letter, "<!" and "</" that begin no comment or tag are text (where
    // the HTML5 tokenizer passes over a bogus comment), and the states of
    // raw text are for the caller to switch to Closing only (libxml2 reads
    // the text of script and style alone so, up to any end tag). What it
    // reads as markup is never less than libxml2 makes of the same text.
    void libxml2(bool libxml2) { _libxml2 = libxml2; }

    // Keep no more than `limit` attributes of one start tag: a tag with more
    // ends the text there (its attributeCount is limit + 1), so that no scan
    // keeps a tag's attributes beyond the nodes it may still count. A start
    // tag the text ends inside is dropped as it would be anyway, and the
    // names of such a tag or of an end tag are kept for comparing only while
    // the work may still grow (NestingTally::workLeft): past it the text
    // ends there.
    void attributeLimit(size_t limit) { _attributeLimit = limit; }

    // The next token into `token` (kind Eof at the end of the text), the
    // bytes read for it charged.
    void next(Token& token);

    // The state the text is read in at the next token, and the name of the
    // element whose end tag ends its raw text.
    State state() const { return _state; }
    std::string const& raw() const { return _raw; }

    // Where the next token begins to be read.
    size_t at() const { return _at; }

    // Once the end of the text is read (a token of kind Eof): whether the
    // text ended between two tokens, in a state whose reading the same
    // bytes read on in a text of their own would go on with: in data, RCDATA,
    // raw text or plain text, and not right after a "<" (or "</", "<!",
    // "<!-", or the start of an end tag of the raw text) that bytes after
    // the end could make into a tag or a comment. Script data is never
    // ended cleanly (its escapes are not carried over).
    bool clean() const;

private:
    // The next token, as next() without the charge.
    void read(Token& token);

    // The text up to `end` as a token; `references` when character
    // references are read in it.
    void text(Token& token, size_t end, bool references);

    // One comment or declaration passed over.
    void pass(Token& token);

    // The character references from `begin` to `end` (each "&"), charged;
    // answers their bytes.
    size_t references(size_t begin, size_t end);

    // The next token in the data state: text, a tag, or the end; comments,
    // declarations and dropped tags are passed over.
    void data(Token& token);

    // Past the next `end` from `from`, or the end of the text (which then
    // ends inside what `end` would close).
    size_t skipPast(size_t from, std::string_view end);

    // After "<!--": past the comment's end ("-->" or "--!>"; "<!-->" and
    // "<!--->" are empty comments), or the end of the text.
    size_t commentEnd(size_t from);

    // For libxml2's reading: whether the "<" at `open` (followed by "/",
    // "!" or "?", or a tag's first letter) begins markup rather than text.
    bool startsMarkup(size_t open) const;

    // Whether an end tag naming the raw-text element starts at `at`
    // ("</" is there).
    bool appropriateEnd(size_t at) const;

    // The start of the end tag that closes RCDATA or RAWTEXT, or the end.
    size_t rawEnd(size_t from) const;

    // The start of the next "</" and a letter (libxml2's end of script and
    // style), or the end.
    size_t anyEnd(size_t from) const;

    // Whether `c` may begin a tag's name after "<" or "</".
    bool tagStart(char c) const { return letter(c) || (_libxml2 && (c == '_' || c == ':')); }

    // The start of the end tag that closes script data, following its escapes
    // ("<!--" and a nested "<script>"), or the end.
    size_t scriptEnd(size_t from) const;

    // The number of ASCII letters from `at`.
    size_t word(size_t at) const;

    // Whether "script" (any case) is at `at` and followed by a blank, "/" or
    // ">" (REQUIRES: six letters there).
    bool endsScript(size_t at) const;

    // A start or end tag at `at` ("<" and a letter, or "</" and a letter),
    // whose text for the editor's parser begins at `origin`.
    void tag(Token& token, size_t at, size_t origin);

    // The attribute at `p` (its name, and its value when it has one), `p`
    // moved past it; false when the text ends inside its value, which
    // drops it.
    bool readAttribute(size_t& p, Attribute& attribute);
    // True if the tag whose attributes go on at `p` ends before the text
    // does (read as tag() reads it, nothing charged).
    bool tagEnds(size_t p) const;

    // The editor's parser closes an element in svg or math by comparing the
    // end tag's text between "</" and ">" (attributes, blanks and a "/"
    // included) with the start tag's text up to its first blank (a vertical
    // tab too) or "/", the bytes as they stand, ASCII letters in any case,
    // and stops the comparison at a NUL (two texts of one length that agree
    // up to a NUL match). Its text of a tag runs from the end of the token
    // before, and is taken for an end tag's when it starts with "</": a tag
    // right after a dropped "</>" matches none. The number of that text for
    // the tag from `begin` to `end` (past its ">").
    uint32_t written(size_t begin, size_t end);

    std::string_view _text;
    NestingNames& _names;
    NestingTally& _tally;
    size_t _at = 0;
    State _state = State::Data;
    std::string _raw;
    bool _foreign = false;
    bool _counting = false;
    bool _libxml2 = false;
    size_t _attributeLimit = SIZE_MAX;
    // The end of the text was read inside a tag, a comment or a
    // declaration.
    bool _cut = false;
    std::string _name;
    std::string _written;
    // The bytes of the references of the text token just read.
    size_t _referenceBytes = 0;
};

} // namespace Quillmere::Html::Internal
