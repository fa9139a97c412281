#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The HTML of one document: an XHTML 1.0 Strict document whose head carries
// the metas, the title and the built-in stylesheet of the document version,
// and whose body holds the blocks laid out as nested tables, the tracking
// pixel, and the built-in stylesheet inlined into the elements' "style"
// attributes; or, for a raw-HTML document (its "content" is no object), the
// parse of its personalised content as a whole document.
//
// These are the writing steps only. When a build writes them, and what it
// does with problems, is the composition's rule (composition.h), which the
// service's build and a prepared document share: the blocks are prepared
// and loaded there, and written here with the generators it keeps.
//
// The pixel is written when output flag 4 is set, when the tracking
// settings' "force" is true, or when the document has no images.
//
// Threads: no state of its own; the documents it reads and writes belong
// to the caller's thread. Not to be instantiated.

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Responsive {

class DocumentImplementation;
class Generator;

class HTMLCreator {
public:
    HTMLCreator() = delete;

    // A new, empty HTML document with the XHTML 1.0 Strict document type:
    // the target of write(), and the HTML of a build that writes none.
    static Html::Dom::Document emptyDocument();

    // The page of a raw-HTML document: its raw HTML when it holds some,
    // else its "content" rendered with its data (failures tolerated when
    // `lenient`), parsed as a whole document in UTF-8. Throws what the
    // rendering and the parser throw, and "HTML: " with the problem of the
    // scan (Html::Nesting) of libxml2's reading for text that makes too many
    // elements, before parsing (the budget's problem when the request's
    // budget refuses it).
    static Html::Dom::Document rawPage(DocumentImplementation const& document, bool lenient);

    // Receives the text of one problem met while writing.
    using Problem = std::function<void(std::string const& text)>;

    // Writes the responsive `document` into `html` with output flags
    // `flags`, laying out `generators` (those of its top-level elements, in
    // element order): html > head, body > main table > one row per enabled
    // generator, the pixel, the stylesheet inlined unless flag 2 (see
    // above). Asks no generator for MIME parts. A block that fails while it
    // writes itself goes to `problem`; without output flag 8 the writing
    // stops there and false is answered, otherwise true. Throws
    // std::runtime_error for any other failure (a subject that does not
    // render); what was written before it stays.
    // REQUIRES: html is empty (emptyDocument()).
    static bool write(Html::Dom::Document& html, DocumentImplementation const& document, unsigned flags,
                      std::vector<std::shared_ptr<Generator const>> const& generators, Problem const& problem);
};

} // namespace Quillmere::Responsive
