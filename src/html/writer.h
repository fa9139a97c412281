#pragma once

#include "xml/functions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Writes libxml2 HTML trees as text, as libxml2's own HTML serialiser
// (htmlDocContentDumpFormatOutput, htmlNodeDumpFormatOutput of release
// 2.9.14) writes them, except where an HTML5 parser (a browser, a mail
// reader) would read libxml2's text as other text or as markup (below):
// straight from the nodes, no copy of a text or an attribute value is made
// before it is escaped (but of the rest of one that is no UTF-8, repaired),
// and nothing is ever reported on standard error.
//
// What it writes, as libxml2 does: empty elements of HTML 4 (br, img, meta,
// ...) as a start tag alone (their children, if any, are left out), a
// childless li as "<li>" (but see below), every other element with its end
// tag; text with "<", ">" and "&" as references and control characters
// other than tab, line feed and carriage return left out; comments and
// processing instructions as they are; attribute values quoted and escaped the same way (except
// "&{...}" and "<!--...-->", which stay as written), those of href, action,
// src and of name on a with URI escaping (blanks in front dropped); the HTML
// 4 boolean attributes (checked, selected, ...) as a bare name; the document
// type, with its system identifier left out when it is "about:legacy-compat".
// With `format`, line feeds between the block elements as libxml2 puts them.
//
// Where it parts from libxml2, so that an HTML5 parser reads the text back
// as the tree holds it and never reads a text as markup:
// - Raw text: the text of an element is written as it is only where an HTML5
//   parser reads it so: in the raw text elements of HTML (style, script,
//   xmp, iframe, noembed, noframes, plaintext; inside a select only
//   script). An element is HTML unless an svg or math ancestor makes it
//   foreign; below an integration point (svg's foreignObject, desc and
//   title; MathML's mi, mo, mn, ms and mtext, but for mglyph and malignmark;
//   annotation-xml whose encoding is text/html or application/xhtml+xml)
//   elements are HTML again. Every other text, a CDATA section's too, is
//   escaped (libxml2 writes style and script as they are wherever they
//   stand, and CDATA sections too). noscript is no raw text element here:
//   mail readers run no scripts, and read its content as markup. A title
//   (but in svg, or in a select, which ignores it) and a textarea hold
//   text too, whose references an HTML5 parser decodes: their texts are
//   escaped as all text, and what else they hold is written as inside raw
//   text (below).
// - Raw text that would end its element early, or not at its end tag: in
//   style, the "<" of every "</style" (in any case) is written as the CSS
//   escape "\3c" ("3c" alone after an odd number of backslashes, which
//   then make the escape), which CSS reads as "<" in strings, addresses and
//   names; in script, when the text holds an end tag that would end it or
//   leaves the parser in a "<!--" and "<script" not closed again, the "<"
//   of every "<script" and "</script" as "\u003C" (alike after a
//   backslash), which script strings, regular expressions and JSON read as
//   "<"; in the other raw text elements, whose text has no escapes, a text
//   that holds the element's end tag is escaped as a whole (a reader shows
//   its references, but never markup). A run of neighbouring text nodes is
//   one text. Whatever else such an element holds (libxml2 reads markup in
//   xmp, iframe, noembed, noframes, plaintext, title and textarea) is text
//   to a reader too, and nothing of it may end that text early: its texts
//   are escaped, and so are server-side includes ("<!--...-->") in its
//   attribute values and the text of a comment or a processing instruction
//   that holds "</"; the tags of an element named as the one that holds the
//   text get their "<" written as "&lt;".
// - A childless li is written without its end tag only before another li
//   or as the last child of ul, ol, menu or dir: anything else after it
//   would be read into it.
// - A ">" in a processing instruction (which an HTML5 parser reads as a
//   comment up to its first ">") is written as "&gt;".
// - Characters::References writes characters outside ASCII as references
//   only where references are decoded (text and attribute values); raw
//   text, comments, processing instructions, names and the document type
//   keep them in UTF-8 (libxml2 wrote references there too, which changed
//   the text), with U+FFFD for each maximal subpart of a byte sequence that
//   is no UTF-8.
// - A comment whose text would end it early when written between "<!--"
//   and "-->" gets the ">" of each "-->" and "--!>" in it, and of a ">" or
//   "->" at its start, written as "&gt;" (Comment::escape); Outlook's
//   conditional comments never do, and keep their bytes.
//
// Bytes that are no UTF-8 in the texts of a tree (text nodes and CDATA
// sections, attribute values, comments, the identifiers of the document
// type) are written as that text repaired by the filters' one rule
// (Filter::Utf8::repaired: U+FFFD for each maximal subpart of an ill-formed
// sequence) would be written, in either mode; the tree is read, never
// changed. Names, processing instructions and the names of references are
// not repaired so: Characters::References writes them as said above,
// Characters::Utf8 every byte of them as it is.
//
// In text and attribute values, Characters::References writes characters
// outside ASCII as libxml2's "HTML" encoder does: the named reference of
// HTML 4 where there is one ("&eacute;", "&euro;"), else a decimal one
// ("&#128512;"). Bytes that are no UTF-8 where nothing repairs them (the
// name of a reference, the address of a namespace) are read as leniently as
// that encoder reads them: a character cut short ends at the first byte
// that does not continue it, which goes with it; a stray continuation byte
// is read with those after it. Where the encoder gave up (and libxml2 wrote
// nothing more), the writer writes "&#65533;" for the byte and goes on.
// Characters::Utf8 writes every other byte as it is.
//
// The writer appends to a string (complete after flush()), or hands its
// text on to a filter chain in blocks of 16 KiB (stable false); a block
// handed to a chain counts against the current request's answer and lets
// it look at its budget (toolbox/budget.h), so that writing into a message
// stops with the budget's problem (Budget::Exceeded) once it is passed.
// What the chain throws passes through; what was handed over stays handed
// over.
//
// The string or chain is not owned and must outlive the writer; the tree is
// only read and must not change while it is written. Thread safety: one
// thread. Neither copyable nor movable.

namespace Quillmere::Filter {
class Result;
}

namespace Quillmere::Html::Dom {

class Writer {
public:
    // How characters outside ASCII are written (see above).
    enum class Characters { References, Utf8 };

    // A writer that appends to `text`.
    Writer(std::string& text, Characters characters);

    // A writer that hands its text on to `target`. REQUIRES: target is not
    // null.
    Writer(Filter::Result* target, Characters characters);

    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    // Ends the string at what was written; for a chain, drops what was not
    // handed on yet (call flush() first). Never throws.
    ~Writer();

    // Writes the whole of `document` as htmlDocContentDumpFormatOutput
    // does: its document type, every child but document types, and a line
    // feed at the end. The tree is read as an HTML document whatever its
    // type. Nothing for null.
    void document(xmlDoc const* document, bool format);

    // Writes `node` and what it holds as htmlNodeDumpFormatOutput does with
    // `document` as the document (whose type decides the escaping: an XML
    // document's text gets carriage returns and characters outside ASCII
    // as hexadecimal references, unless it names an encoding). Nothing for
    // null.
    void node(xmlDoc const* document, xmlNode const* node, bool format);

    // Hands what is held to the target, or ends the string at what was
    // written (the string holds room beyond it until then).
    void flush();

private:
    // The walk of the tree, as libxml2 orders it (writer.cpp).

    // The walk of htmlNodeDumpFormatOutput from `root`, and the writing of
    // one node of it (true when its children are to be written next).
    void walk(xmlNode const* root);
    bool visit(xmlNode const* node, xmlNode const* parent);

    // The parts of the walk: the document type; the start tag of an element
    // (true when its children are to be written next) and its end tag, and
    // the line feed after either; a qualified name; an attribute; a text
    // node under `parent`.
    void doctype(xmlDtd const* type);
    bool element(xmlNode const* element, xmlNode const* parent);
    void endTag(xmlNode const* element, xmlNode const* parent);
    void lineAfter(xmlNode const* element, xmlNode const* parent);
    void name(xmlNode const* node);
    void attribute(xmlAttr const* attribute);
    void text(xmlNode const* text, xmlNode const* parent);

    // How an HTML5 parser reads what is written (writerreading.cpp).

    // How an HTML5 parser reads the children of an element: as HTML, as
    // HTML inside a select, as svg, as MathML, in a MathML text integration
    // point, in an annotation-xml that holds no HTML, or as the raw text of
    // an element of HTML, where all is text.
    enum class Reading : unsigned char { Html, Select, Svg, MathMl, MathText, Annotation, Text };

    // How the text of an element is written: escaped, or as raw text of
    // style, of script, of another element that can end it, or of
    // plaintext, which nothing ends.
    enum class Raw : unsigned char { None, Style, Script, Other, Plaintext };

    // What the walk knows of an open element: how its children are read,
    // how its text is written, and in raw text the element that holds it
    // (whose end tag ends it).
    struct Frame {
        Reading reading;
        Raw raw;
        xmlNode const* holder = nullptr;
    };

    // The frame of `element` under an element of frame `parent`.
    static Frame frameOf(xmlNode const* element, Frame parent);

    // The frame of `node` (Html for none, or a document) from its ancestors.
    static Frame frameOf(xmlNode const* node);

    // Whether an HTML5 parser ends the childless li `li` (under `parent`),
    // written without its end tag, where the tree ends it.
    static bool endsBare(xmlNode const* li, xmlNode const* parent);

    // Whether a tag of `element`, which stands where the walk's frame is
    // `context`, could end the raw text it stands in (or, in a script,
    // keep its end tag from ending it): it stands in raw text, and is named
    // as the element that holds it. Such a tag is written with "&lt;".
    static bool tagInRawText(xmlNode const* element, Frame const& context);

    // The raw text of the run of neighbouring text nodes that begins at
    // `text` (written with the first of them; nothing for the others), of
    // an element of kind `raw` named `name`.
    void rawText(xmlNode const* text, Raw raw, xmlChar const* name);

    // Raw text of style or script with the "<" at each `at` where
    // `ends(data, size, at)` written as `escape` (a backslash and what
    // follows it), so that it cannot end its element early (see above).
    template <typename Ends>
    void lessEscaped(char const* data, size_t size, std::string_view escape, Ends const& ends);

    // A comment, which cannot end early, and a processing instruction,
    // whose ">" a reader cannot take for its end; inside raw text, neither
    // can end that (see mayEndRawText()).
    void comment(xmlNode const* comment);
    void instruction(xmlNode const* instruction);

    // Whether `text` (null for none), written as it is here, could end the
    // raw text that the walk is in: it holds "</" inside raw text. Such a
    // comment or instruction gets its text escaped.
    bool mayEndRawText(xmlChar const* text) const;

    // Escaping of text, attribute values and names (writerescape.cpp).

    // The value of `attribute`, quoted (`uri`: with URI escaping).
    void value(xmlAttr const* attribute, bool uri);

    // The pieces of an attribute value from the child `first` on (the
    // bytes of its text from `skip` on), escaped (see escape()); the
    // references among them go to `verbatim` whole.
    template <typename Emit, typename Verbatim>
    void pieces(xmlNode const* first, size_t skip, bool references, bool quote, Emit const& emit,
                Verbatim const& verbatim);

    // The text of a text node escaped as libxml2 escapes text content.
    void escapedText(xmlChar const* text);

    // `text` (`size` bytes, and a NUL after them) escaped as libxml2
    // escapes text content (or an attribute's text), in pieces to `emit`,
    // and those that stay as written ("&{...}", "<!--...-->" in an
    // attribute) to `verbatim`. `references` writes the characters above
    // ASCII as references itself, `quote` the double quotation marks as
    // "&quot;". Bytes that are no UTF-8 are written as the text repaired
    // would be.
    template <typename Emit, typename Verbatim>
    void escape(xmlChar const* text, size_t size, bool attribute, bool references, bool quote, Emit const& emit,
                Verbatim const& verbatim);

    // The same, up to the first byte that begins no UTF-8 sequence, where
    // it stops (when `checking`) and answers where the rest, repaired,
    // is to be written from; null when all was written.
    template <typename Emit, typename Verbatim>
    xmlChar const* escapeChecked(xmlChar const* text, size_t size, bool checking, bool attribute, bool references,
                                 bool quote, Emit const& emit, Verbatim const& verbatim);

    // The length of what stays as written at `at` in an attribute value:
    // "&{...}", or "<!--...-->" but inside raw text; 0 for none.
    size_t verbatimAt(xmlChar const* at) const;

    // A text (null for none) written as it is (as characters() writes it),
    // and one quoted as libxml2 quotes identifiers and values (`literal`:
    // a literal of the document type, written as plain() writes repaired
    // text).
    void raw(xmlChar const* text);
    void quoted(xmlChar const* text, bool literal);

    // A text (null for none), or `size` bytes, where references are not
    // decoded: in UTF-8 (each maximal subpart of what is no UTF-8 as U+FFFD
    // under Characters::References or with `repair`, every byte as it is
    // else). `greater` writes ">" as "&gt;".
    void plain(xmlChar const* text, bool greater = false, bool repair = false);
    void plain(char const* data, size_t size, bool greater = false, bool repair = false);

    // `size` bytes as characters() (or, `literal`, plain() with `repair`)
    // writes them, with each double quotation mark as "&quot;".
    void withQuotes(char const* data, size_t size, bool literal = false);

    // libxml2's encoder (writerencoder.cpp).

    // `size` bytes (`_characters` decides what becomes of those above
    // ASCII).
    void characters(char const* data, size_t size);

    // Whether characters above ASCII in text are written as hexadecimal
    // references (those of an XML document without an encoding).
    bool hexadecimalText() const;

    // The character above ASCII at `at` in text that is UTF-8 and is not
    // written as it is: written (references), or its reference left in
    // `out` (`written` bytes) for an XML document. Answers the bytes taken.
    size_t high(xmlChar const* at, char (&out)[16], size_t& written);

    // A character above ASCII as libxml2's "HTML" encoder writes it: the
    // UTF-8 sequence at `data` (at most `size` bytes). Answers the bytes it
    // took (all of them when they are held back for the next text).
    size_t reference(char const* data, size_t size);

    // The same for a byte that begins no UTF-8 sequence.
    size_t stray(unsigned char const* bytes, size_t size);

    // The output (writersink.cpp).

    // Bytes of ASCII; both take up the bytes held back first.
    void put(char const* data, size_t size);
    void put(char c);

    // Bytes as they are, into the text held (handed on when a block is full).
    void append(char const* data, size_t size);
    void append(char c);

    // Room for `size` more bytes: the block held handed on, or the string
    // grown.
    void room(size_t size);

    // Declared first: the block of a writer for a chain.
    std::string _held;
    // The string written into (the block for a chain), written up to
    // _cursor, with room up to _end; both null for a string that is the
    // caller's as it is (before the first byte and after flush()).
    std::string& _out;
    char* _cursor = nullptr;
    char* _end = nullptr;
    Filter::Result* _target = nullptr;
    Characters _characters;
    // Bytes handed to the target so far.
    uint64_t _handed = 0;
    // The document of the nodes written, whether its text is escaped as
    // HTML, and the format flag.
    xmlDoc const* _document = nullptr;
    bool _html = true;
    bool _format = false;
    // The node the walk started from, and the frames of the elements open
    // (the first one that of the root's parent).
    xmlNode const* _root = nullptr;
    std::vector<Frame> _frames;
    // The start of a character whose bytes had not all come when its text
    // ended: libxml2's encoder waits for the next text for them (and takes
    // its first byte into the character, even when it continues nothing).
    char _pending[3];
    unsigned char _pendingSize = 0;
    // Set once a character XML does not allow was met in the text of an
    // XML document: libxml2 then writes the rest as Latin-1 (and marks the
    // document so for good, which the writer does not).
    bool _latin1 = false;
};

// The output's calls, one per written piece and most of them a few bytes:
// in line, with what is rare (bytes held back, no room left) out of line.

inline void Writer::put(char const* data, size_t size)
{
    if (_pendingSize != 0 && size != 0) {
        characters(data, size);
        return;
    }
    if (size > static_cast<size_t>(_end - _cursor)) {
        append(data, size);
        return;
    }
    if (size != 0) std::memcpy(_cursor, data, size);
    _cursor += size;
}

inline void Writer::put(char c)
{
    if (_pendingSize != 0) {
        characters(&c, 1);
        return;
    }
    append(c);
}

inline void Writer::append(char c)
{
    if (_cursor == _end) room(1);
    *_cursor++ = c;
}

} // namespace Quillmere::Html::Dom
