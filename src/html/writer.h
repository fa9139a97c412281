#pragma once

#include "xml/functions.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes libxml2 HTML trees as text, byte for byte as libxml2's own HTML
// serialiser (htmlDocContentDumpFormatOutput, htmlNodeDumpFormatOutput of
// release 2.9.14) writes them, straight from the nodes: no copy of a text
// or an attribute value is made before it is escaped, and nothing is ever
// reported on standard error.
//
// What it writes, as libxml2 does: empty elements of HTML 4 (br, img, meta,
// ...) as a start tag alone (their children, if any, are left out), a
// childless li as "<li>", every other element with its end tag; text with
// "<", ">" and "&" as references and control characters other than tab, line
// feed and carriage return left out; the text of script and style elements,
// comments, processing instructions and CDATA sections as they are;
// attribute values quoted and escaped the same way (except "&{...}" and
// "<!--...-->", which stay as written), those of href, action, src and of
// name on a with URI escaping (blanks in front dropped); the HTML 4 boolean
// attributes (checked, selected, ...) as a bare name; the document type, with
// its system identifier left out when it is "about:legacy-compat". With
// `format`, line feeds between the block elements as libxml2 puts them.
//
// Characters::References writes characters outside ASCII as libxml2's "HTML"
// encoder does: the named reference of HTML 4 where there is one
// ("&eacute;", "&euro;"), else a decimal one ("&#128512;"). Bytes that are no
// UTF-8 (left only in names and processing instructions: Document repairs
// the rest before it writes) are read as leniently as that encoder reads
// them: a character cut short ends at the first byte that does not continue
// it, which goes with it; a stray continuation byte is read with those after
// it. Where the encoder gave up (and libxml2 wrote nothing more), the writer
// writes "&#65533;" for the byte and goes on. Text that is not UTF-8 may
// come out otherwise than libxml2 writes it. Characters::Utf8 writes every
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

    // A text (null for none) written as it is, and one quoted as libxml2
    // quotes identifiers and values.
    void raw(xmlChar const* text);
    void quoted(xmlChar const* text);

    // `size` bytes as characters() writes them, with each double quotation
    // mark as "&quot;".
    void withQuotes(char const* data, size_t size);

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
