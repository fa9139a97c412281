#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a feed would cost libxml2 to read, measured in one pass over its
// bytes before a byte of it is parsed, and the bounds a downloaded feed must
// keep. The reader (document.h) reads no feed beyond them; the feed block
// reports the problem.
//
// The costs bounded: libxml2 builds a node of some hundred bytes for every
// element, attribute, comment, processing instruction, CDATA section and
// reference to an entity of the document's own, so a few bytes of markup
// take a hundred times their size; it compares each attribute of an element
// with those before it, and the attributes that a document type declaration
// gives elements by default with those again, so the time one element takes
// grows with the square of its attributes; and it looks a prefix up through
// every namespace declared around it, so the time grows with the namespaces
// in scope times the names that use them. Text costs its bytes, and a
// single text may not exceed 10,000,000 bytes (libxml2's own bound); nesting
// beyond 256 levels libxml2 refuses itself.
//
// The measure counts, outside comments, CDATA sections and processing
// instructions: every start tag, "<!" declaration, comment, CDATA section
// and processing instruction as a node; every attribute as a node and as an
// attribute of its element; every reference to an entity other than the
// five predefined ones (and every parameter entity reference) as a node;
// every "<", "&" and "%" in the quoted values of declarations (entity
// texts, parsed where they are used) as a node; every word of an attribute
// list declaration as an attribute of every element (and a namespace
// declaration of each, since it may declare one); "xmlns" and "xmlns:..."
// attributes as namespace declarations, in scope until their element's end
// tag. Text nodes are not counted: there is at most one more of them than
// there are nodes of markup. Malformed markup is read on as libxml2 reads
// on after an error, so a figure is never below what libxml2 does with the
// text. A text that libxml2 reads in another encoding than its bytes (a
// byte order mark, UTF-16 or UCS-4 markup, EBCDIC, or an XML declaration
// naming an encoding other than UTF-8) is measured twice, as its bytes and
// converted to UTF-8 by the C library, and the larger figures count; one in
// an encoding the C library does not know (libxml2 knows more through ICU,
// some of which write markup in other bytes than ASCII's) cannot be
// measured and is refused.
//
// Entities: a feed has no use for entities of its own, and libxml2 builds
// an attribute's value anew, whole, for every reference in it (60 KB of
// references to one entity took 100 MB and close to a minute). A feed that declares
// any entity ("<!ENTITY", general or parameter, anywhere outside comments,
// CDATA sections and processing instructions) is refused before anything
// is expanded. Where the document type may declare entities elsewhere (an
// external subset, which the reader never loads, or a parameter entity
// reference), libxml2 keeps references it cannot resolve and leaves them
// out of attribute values; a feed with such a document type that refers to
// any entity but the five predefined ones is refused too, so no text is
// lost. Without such a document type, libxml2 refuses an unresolved
// reference itself. Character references and the predefined entities are
// text.
//
// Stateless; safe from any thread.

namespace Quillmere::RSS {

class Cost {
public:
    // The most bytes a feed may have. A feed of a thousand items of
    // generous size stays far below; a message could not carry more.
    static constexpr size_t maximumBytes = 16000000;

    // The most nodes of markup (see above). A feed of a thousand items
    // with twenty elements each has some 30,000.
    static constexpr size_t maximumNodes = 200000;

    // The most attributes one element may have, those it gets by default
    // included. Feeds use a few.
    static constexpr size_t maximumAttributes = 256;

    // The most namespaces that may be declared at one point of a feed.
    // Feeds declare a dozen at most.
    static constexpr size_t maximumNamespaces = 256;

    // The problem of the `size` bytes at `data` when they pass a bound, empty
    // when they keep all: "more than 16000000 bytes", "more than 200000 XML
    // nodes", "an element of more than 256 attributes", "more than 256 XML
    // namespaces declared at once", "an entity declaration", "a reference
    // to an undeclared entity", or "an encoding that cannot be measured: "
    // and the name the feed declares (at most 64 bytes of it). Takes time
    // linear in the size. A null `data` is the empty text. Never throws but
    // std::bad_alloc.
    static std::string excess(char const* data, size_t size);
};

} // namespace Quillmere::RSS
