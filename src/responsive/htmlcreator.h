#pragma once

#include "responsive/generators.h"
#include "responsive/wrappedresources.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The HTML of one document: an XHTML 1.0 Strict document whose head carries
// the metas, the title and the built-in stylesheet of the document version,
// and whose body holds the blocks laid out as nested tables, the tracking
// pixel, and the built-in stylesheet inlined into the elements' "style"
// attributes.
//
// A counting resources wrapper (wrappedresources.h): the constructor
// prepares every top-level element through the creator itself, so every
// image, feed or imported document a block loads is counted on it. The
// owner calls run() once; when the last load has called back the creator
// writes the HTML into the target document (finalize()), reports its
// problems to the completion and deletes itself:
//
//   problems collected, output flag 8 clear   nothing is written: the
//                                             target stays as it was
//   otherwise                                 html > head, body > main
//                                             table > one row per enabled
//                                             block, the pixel; inlined
//                                             unless output flag 2
//
// The pixel is written when output flag 4 is set, when the tracking
// settings' "force" is true, or when the document has no images. A block
// that fails while it writes itself is a problem (see
// MainTableTag::write); without flag 8 the writing stops there. Any other
// failure while writing (a subject that does not render) is a problem too;
// what was written before it stays.
//
// A raw-HTML document (its "content" is no object) has no blocks: the
// constructor puts the parse of its personalised content, as a whole
// document, into the target; a content that fails to render or parse is a
// problem and the target stays as it was.
//
// Problems, in order: the document's link rules that match no link, the
// preparations that failed (those elements are left out), the loads'
// callbacks, then the writing.
//
// The writing itself is write(), which the message builds (through
// Composition) call with generators they keep.
//
// Ownership: made with new; deletes itself (see WrappedResources). The
// target document is not owned and must outlive the creator; it should be
// empty (emptyDocument()). The creator shares the document implementation.
// Threads: the loop thread of the inner resources. Not copyable.

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Responsive {

class DocumentImplementation;
class Generator;

class HTMLCreator : public WrappedResources {
public:
    // Prepares the document (see above) with output flags `flags`; loads go
    // to `resources`, the HTML to `html`, the problems to `completion`.
    // REQUIRES: resources and html outlive the creator; document is not
    // null; completion is not empty.
    HTMLCreator(Resources* resources, Html::Dom::Document& html, std::shared_ptr<DocumentImplementation> document,
                unsigned flags, Completion completion);

    // A new, empty HTML document with the XHTML 1.0 Strict document type:
    // the target the builds hand in.
    static Html::Dom::Document emptyDocument();

    // The page of a raw-HTML document: its raw HTML when it holds some,
    // else its "content" rendered with its data (failures tolerated when
    // `lenient`), parsed as a whole document in UTF-8. Throws what the
    // rendering and the parser throw, and "HTML: " with the problem of
    // Html::Nesting::check for text that nests too deeply or makes too many
    // elements, before parsing.
    static Html::Dom::Document rawPage(DocumentImplementation const& document, bool lenient);

    // The output flags.
    unsigned flags() const { return _flags; }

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

protected:
    ~HTMLCreator() override;

    // Writes the HTML (see above).
    void finalize() override;

    // The generators of the top-level elements, in element order.
    Generators const& generators() const { return _generators; }

private:
    Html::Dom::Document* _html;
    std::shared_ptr<DocumentImplementation> _document;
    unsigned _flags;
    Generators _generators;
};

} // namespace Quillmere::Responsive
