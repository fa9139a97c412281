#pragma once

#include "responsive/composition.h"
#include "responsive/errors.h"

#include <functional>
#include <list>
#include <memory>
#include <string>

// The driver of one message build (see mime.h): it prepares the document
// through a Composition (composition.h), counting the loads on a
// CountedResources it holds, and once run() has been called and the last
// load has called back, it composes the message (Composition::compose) and
// reports the problems to its completion. So the message is the one a
// prepared document (Result) composes for the same document and flags, and
// the build ends once every load has ended, however they interleave.
//
// Problems, in order: the preparation's, the loads' callbacks (what one
// throws included), then the composition's. When problems were collected
// without output flag 8 (force), the message stays empty. With force a
// part or a step of the filling that fails (a subject the header refuses,
// a key entry that cannot sign) is left out and reported and the others
// still go in.
//
// Ownership: made with new by the MIME constructor; deletes itself after
// the completion has returned, which may be before run() returns. The
// message is not owned and must outlive the creator; the document
// implementation is shared; the counting resources are made with new and
// end themselves (see countingresources.h). Threads: the inner resources'
// loop thread. Not copyable.

namespace Quillmere::Responsive {

class CountedResources;
class DocumentImplementation;
class MIME;
class Resources;

class MIMECreator {
public:
    // Called once, with the problems of the build.
    using Completion = std::function<void(Errors const&)>;

    // Starts the build of `document` into `message` (see above); loads go
    // to `resources`, the problems to `completion`. The owner calls run()
    // once.
    // REQUIRES: resources and message outlive the creator; document is not
    // null; completion is not empty.
    MIMECreator(Resources* resources, MIME& message, std::shared_ptr<DocumentImplementation> document,
                unsigned flags, Completion completion);

    MIMECreator(MIMECreator const&) = delete;
    MIMECreator& operator=(MIMECreator const&) = delete;

    // Ends the preparation; the build completes once the last load has
    // called back, here already when none is outstanding. The creator may
    // be gone when this returns.
    void run();

private:
    ~MIMECreator();

    // The end of the loads: composes, reports and deletes the creator.
    void finish(std::list<std::string>&& found) noexcept;

    MIME* _message;
    Composition _composition;
    Completion _completion;
    // Ends itself after finish() has run.
    CountedResources* _loads;
};

} // namespace Quillmere::Responsive
