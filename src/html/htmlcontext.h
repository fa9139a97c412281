#pragma once

#include "xml/functions.h"

#include <cstddef>

// A libxml2 HTML parser context over text in memory, freed when the object
// goes; Document uses one for every parse so that nothing leaks when parsing
// throws.
//
// Owns the context, not the text (which the caller keeps alive while the
// object exists) and not the document the parse makes (see take()).
// Thread safety: one thread. Neither copyable nor movable.

namespace Quillmere::Html::Dom {

class HtmlContext {
public:
    // Makes the context. Throws std::runtime_error "HTML context could not be
    // constructed" when libxml2 cannot make it (also for 2 GiB of text or
    // more, which libxml2 cannot address).
    HtmlContext(char const* data, size_t size);

    HtmlContext(HtmlContext const&) = delete;
    HtmlContext& operator=(HtmlContext const&) = delete;

    // Frees the context and a document that was not taken. Never throws.
    virtual ~HtmlContext();

    // The libxml2 context.
    htmlParserCtxtPtr context() const { return _context; }

    // The document the parse made (null when none); from now on the caller
    // frees it.
    xmlDoc* take();

private:
    htmlParserCtxtPtr _context;
};

} // namespace Quillmere::Html::Dom
