#pragma once

#include "responsive/errors.h"
#include "responsive/generators.h"

#include <functional>
#include <memory>
#include <string>

// The one way a document becomes a message: what a build prepares and the
// step that composes the message from it once every load has called back.
// Both builds that make a message use it, the service's (MIMECreator) and
// the conversions of a prepared document (Result), so that the same
// document gives the same message, the same parts in the same order and
// the same problems, whichever asked.
//
// prepare() prepares through the caller's resources, which count the loads
// (the composition counts nothing itself; its owner ends the build when the
// last load has called back), in this order: the document's own problems
// (link rules that match no link), every top-level element of a responsive
// document, the attachments (unless output flag 64), the embedded items. A
// preparation that fails is a problem and leaves its element or item out;
// the others still go on.
//
// compose() fills a new, empty message, given the problems so far:
//
//   problems, output flag 8 clear   nothing is added: the message stays
//                                   empty, as the build fails anyway
//   otherwise                       the HTML is written (html()); then the
//                                   blocks' parts in element order, the
//                                   items' parts (attachments, embedded
//                                   items), and MIME::fill() with the HTML:
//                                   "Subject", the text and HTML parts, the
//                                   extra header fields, the addresses, the
//                                   DKIM keys
//
// The blocks' parts go first: the HTML shows their pictures under their
// Content-IDs, and the first part under a Content-ID stays, so an item
// that claims one of them cannot take the place of the picture shown. A
// part that fails is a problem and is left out, the others still go in. A
// failure while writing the HTML is a problem; without force the message
// then stays empty, with force it goes without an HTML part. The steps of
// the filling fail one by one (see MIME::fill).
//
// Work done for a request with a budget (toolbox/budget.h) stops between
// these steps once the budget is exceeded or its deadline has passed: the
// budget's problem is appended and the message stays as it is.
//
// Problems, in order: those of the preparation, the loads' callbacks (added
// by the owner's counting), the writing of the HTML, the parts, the
// filling.
//
// Ownership: shares the document implementation and the generators, which
// live as long as the composition. Threads: the loop thread of the
// resources. Intentionally copyable (copies share the generators).

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Responsive {

class DocumentImplementation;
class MIME;
class Resources;

class Composition {
public:
    // Takes the text of a problem.
    using Problem = Generators::Problem;

    // The composition of `document` under the output flags `flags`.
    // REQUIRES: document is not null.
    Composition(std::shared_ptr<DocumentImplementation> document, unsigned flags);

    // Prepares the document through `resources` (see above); every problem
    // goes to `problem`, and nothing is thrown.
    // REQUIRES: resources outlives the loads.
    void prepare(Resources* resources, Problem const& problem);

    // The HTML for a build that has met `problems` so far: an empty XHTML
    // document when there are problems and no force, else the blocks laid
    // out (HTMLCreator::write) or the page of a raw-HTML document. Problems
    // of the writing are appended to `problems`; a failure gives an empty
    // document.
    Html::Dom::Document html(Errors& problems) const;

    // Fills `message` (see above), appending to `problems`. Raises nothing
    // but std::bad_alloc.
    // REQUIRES: the loads have all called back; message is empty.
    void compose(MIME& message, Errors& problems) const;

    // Whether output flag 8 (force) is set.
    bool force() const;

    // The output flags.
    unsigned flags() const { return _flags; }

private:
    // Whether the budget of the request (if any) still allows work; when
    // not, its problem is appended.
    static bool withinBudget(Errors& problems);

    std::shared_ptr<DocumentImplementation> _document;
    unsigned _flags;
    Generators _blocks;
    Generators _items;
};

} // namespace Quillmere::Responsive
