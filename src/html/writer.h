#pragma once

#include "xml/functions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes libxml2 HTML trees as text, as libxml2's own HTML serialiser
// (htmlDocContentDumpFormatOutput, htmlNodeDumpFormatOutput of release
// 2.9.14) writes them, except where an HTML5 parser (a browser, a mail
// reader) would read libxml2's text as other text or as markup (below):
// straight from the nodes, no copy of a text or an attribute value is made
// before it is escaped, and nothing is ever reported on standard error.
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
//   mail readers run no scripts, and read its content as markup.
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
//   xmp, iframe, noembed, noframes and plaintext) is text to a reader too:
//   its texts are escaped, and so are server-side includes ("<!--...-->")
//   in its attribute values, which could otherwise end the raw text.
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
// A comment's own text is not looked at: Document makes one that would end
// early safe before it writes.
//
// In text and attribute values, Characters::References writes characters
// outside ASCII as libxml2's "HTML" encoder does: the named reference of
// HTML 4 where there is one ("&eacute;", "&euro;"), else a decimal one
// ("&#128512;"). Bytes that are no UTF-8 (Document repairs texts and values
// before it writes) are read as leniently as that encoder reads them: a
// character cut short ends at the first byte that does not continue it,
// which goes with it; a stray continuation byte is read with those after
// it. Where the encoder gave up (and libxml2 wrote nothing more), the writer
// writes "&#65533;" for the byte and goes on. Characters::Utf8 writes every
// byte as it is.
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
    // How an HTML5 parser reads the children of an element: as HTML, as
    // HTML inside a select, as svg, as MathML, in a MathML text integration
    // point, in an annotation-xml that holds no HTML, or as the raw text of
    // an element of HTML, where all is text.
    enum class Reading : unsigned char { Html, Select, Svg, MathMl, MathText, Annotation, Text };

    // How the text of an element is written: escaped, or as raw text of
    // style, of script, of another element that can end it, or of
    // plaintext, which nothing ends.
    enum class Raw : unsigned char { None, Style, Script, Other, Plaintext };

    // What the walk knows of an open element.
    struct Frame {
        Reading reading;
        Raw raw;
    };

    // The frame of `element` under an element of frame `parent`.
    static Frame frameOf(xmlNode const* element, Frame parent);

    // The frame of `node` (Html for none, or a document) from its ancestors.
    static Frame frameOf(xmlNode const* node);

    // The walk of htmlNodeDumpFormatOutput from `root`.
    void walk(xmlNode const* root);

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

    // The raw text of the run of neighbouring text nodes that begins at
    // `text` (written with the first of them; nothing for the others), of
    // an element of kind `raw` named `name`.
    void rawText(xmlNode const* text, Raw raw, xmlChar const* name);

    // Raw text of style or script with the "<" at each `at` where
    // `ends(data, size, at)` written as `escape` (a backslash and what
    // follows it), so that it cannot end its element early (see above).
    template <typename Ends>
    void lessEscaped(char const* data, size_t size, std::string_view escape, Ends const& ends);

    // The value of `attribute`, quoted (`uri`: with URI escaping).
    void value(xmlAttr const* attribute, bool uri);

    // The pieces of an attribute value from the child `first` on (the
    // bytes of its text from `skip` on), escaped (see escape()); the
    // references among them go to `verbatim` whole.
    template <typename Emit, typename Verbatim>
    void pieces(xmlNode const* first, size_t skip, bool references, bool quote, Emit const& emit,
                Verbatim const& verbatim);

    // `text` escaped as libxml2 escapes text content (or an attribute's
    // text), in pieces to `emit`, and those that stay as written ("&{...}",
    // "<!--...-->" in an attribute) to `verbatim`. `references` writes the
    // characters above ASCII as references itself, `quote` the double
    // quotation marks as "&quot;".
    template <typename Emit, typename Verbatim>
    void escape(xmlChar const* text, bool attribute, bool references, bool quote, Emit const& emit,
                Verbatim const& verbatim);

    // A text (null for none) written as it is (as characters() writes it),
    // and one quoted as libxml2 quotes identifiers and values (`literal`:
    // a literal of the document type, written as plain() writes it).
    void raw(xmlChar const* text);
    void quoted(xmlChar const* text, bool literal);

    // A text (null for none), or `size` bytes, where references are not
    // decoded: in UTF-8 (each maximal subpart of what is no UTF-8 as U+FFFD
    // under Characters::References, every byte as it is under
    // Characters::Utf8). `greater` writes ">" as "&gt;".
    void plain(xmlChar const* text, bool greater = false);
    void plain(char const* data, size_t size, bool greater = false);

    // `size` bytes as characters() (or, `literal`, plain()) writes them,
    // with each double quotation mark as "&quot;".
    void withQuotes(char const* data, size_t size, bool literal = false);

    // `size` bytes (`_characters` decides what becomes of those above
    // ASCII), and bytes of ASCII; both take up the bytes held back first.
    void characters(char const* data, size_t size);
    void put(char const* data, size_t size);
    void put(char c);

    // Bytes as they are, into the text held (handed on when a block is full).
    void append(char const* data, size_t size);
    void append(char c);

    // Room for `size` more bytes: the block held handed on, or the string
    // grown.
    void room(size_t size);

    // A character above ASCII as libxml2's "HTML" encoder writes it: the
    // UTF-8 sequence at `data` (at most `size` bytes). Answers the bytes it
    // took (all of them when they are held back for the next text).
    size_t reference(char const* data, size_t size);

    // The same for a byte that begins no UTF-8 sequence.
    size_t stray(unsigned char const* bytes, size_t size);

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

} // namespace Quillmere::Html::Dom
