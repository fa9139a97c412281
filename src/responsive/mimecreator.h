#pragma once

#include "html/document.h"
#include "responsive/generators.h"
#include "responsive/wrappedresources.h"

#include <memory>

// The driver of one message build (see mime.h): a counting resources
// wrapper that starts the HTML creation, prepares the document's embedded
// items and (unless output flag 64) its attachments through itself, puts
// the finished HTML into the message, and at the end fills the message:
// the items' parts, "Subject", the text version, the extra header fields,
// "To", "Cc", "Bcc", "Reply-To", "From" and the DKIM keys, in falling
// priority. Then it reports the problems to its completion.
//
// Its holds (see countingresources.h): its own until run(), one for the
// HTML until the HTML creator reports (htmlready()), one per outstanding
// load of an item. So it ends after the HTML is in the message and every
// item has loaded, however the loads interleave.
//
// Problems, in order: the preparations of the items, the items' loads as
// they call back, the HTML creator's problems as one group, then those of
// the final filling. When problems were collected without output flag 8
// (force), the final filling adds nothing: the message holds at most its
// HTML. The filling itself is MIME::fill(): with force a step that fails
// (a subject the header refuses, a key entry that cannot sign) is left out
// and reported and the others still run; without force such a failure, or
// a failing template, ends the filling with that problem, and what was set
// before stays.
//
// Ownership: made with new by the MIME constructor; deletes itself (see
// WrappedResources). The message is not owned and must outlive the
// creator; the document implementation is shared. Threads: the inner
// resources' loop thread. Not copyable.

namespace Quillmere::Responsive {

class DocumentImplementation;
class MIME;

class MIMECreator : public WrappedResources {
public:
    // Starts the build of `document` into `message` (see above); loads go
    // to `resources`, the problems to `completion`. The owner calls run()
    // once.
    // REQUIRES: resources and message outlive the creator; document is not
    // null; completion is not empty.
    MIMECreator(Resources* resources, MIME& message, std::shared_ptr<DocumentImplementation> document,
                unsigned flags, Completion completion);

private:
    ~MIMECreator() override;

    // Prepares the embedded items and, when `attachments`, the attachments.
    void start(bool attachments);

    // The HTML creator has reported: the HTML into the message, its
    // problems after the others, and the HTML's hold given up.
    void htmlready(Errors const& errors);

    // The final filling (see above).
    void finalize() override;

    MIME* _message;
    Html::Dom::Document _html;
    std::shared_ptr<DocumentImplementation> _document;
    unsigned _flags;
    Generators _generators;
};

} // namespace Quillmere::Responsive
