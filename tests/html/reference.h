#pragma once

// libxml2's own HTML serialiser, which the document's writer (html/writer.h)
// matches byte for byte: the text it writes for a whole document (through
// its "HTML" encoder, as Document::html() wrote it before) and for single
// nodes (in UTF-8, as Document::content() did), called through the run-time
// binding. Also the few libxml2 functions that the tests use to build trees
// the parser never makes, bound by name from the same library.
//
// Header only: the tests and the fuzz targets share it. REQUIRES: libxml2 was
// initialised (XML::available()).

#include "xml/functions.h"
#include "xml/library.h"

#include <dlfcn.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace HtmlTest::Reference {

namespace Internal {

inline int collect(void* context, char const* bytes, int length)
{
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

inline int close(void*)
{
    return 0;
}

// Runs `dump` into a libxml2 output buffer with `encoder` (null: UTF-8) and
// answers what it wrote; nullopt when libxml2 met an error (a byte that its
// encoder cannot convert stops it).
template <typename Dump>
std::optional<std::string> written(xmlCharEncodingHandlerPtr encoder, Dump const& dump)
{
    std::string text;
    xmlOutputBufferPtr output = Quillmere::XML::xmlOutputBufferCreateIO(collect, close, &text, encoder);
    if (output == nullptr) throw std::runtime_error("libxml2 made no output buffer");
    dump(output);
    Quillmere::XML::xmlOutputBufferFlush(output);
    bool const failed = output->error != 0;
    Quillmere::XML::xmlOutputBufferClose(output);
    if (failed) return std::nullopt;
    return text;
}

} // namespace Internal

// The libxml2 function `name` (of type `Function`); throws when it is missing.
template <typename Function>
Function* bound(char const* name)
{
    void* symbol = dlsym(Quillmere::XML::library().handle()->pointer(), name);
    if (symbol == nullptr) throw std::runtime_error(std::string("libxml2 lacks ") + name);
    return reinterpret_cast<Function*>(symbol);
}

// htmlDocContentDumpFormatOutput through the "HTML" encoder: the text of
// Document::html(format) and Document::write(format, ...).
inline std::optional<std::string> html(xmlDoc* document, bool format)
{
    return Internal::written(Quillmere::XML::xmlFindCharEncodingHandler("HTML"), [&](xmlOutputBufferPtr output) {
        Quillmere::XML::htmlDocContentDumpFormatOutput(output, document, nullptr, format ? 1 : 0);
    });
}

// htmlNodeDumpFormatOutput of `node` in UTF-8.
inline std::optional<std::string> node(xmlDoc* document, xmlNode* node, bool format)
{
    return Internal::written(nullptr, [&](xmlOutputBufferPtr output) {
        Quillmere::XML::htmlNodeDumpFormatOutput(output, document, node, nullptr, format ? 1 : 0);
    });
}

// Every top-level node but document types, one after the other, in UTF-8:
// the text of Document::content().
inline std::optional<std::string> content(xmlDoc* document)
{
    return Internal::written(nullptr, [&](xmlOutputBufferPtr output) {
        for (xmlNode* child = document->children; child != nullptr; child = child->next) {
            if (child->type == XML_DTD_NODE || child->type == XML_DOCUMENT_TYPE_NODE) continue;
            Quillmere::XML::htmlNodeDumpFormatOutput(output, document, child, nullptr, 0);
        }
    });
}

} // namespace HtmlTest::Reference
