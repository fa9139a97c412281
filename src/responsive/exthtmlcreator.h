#pragma once

#include "responsive/htmlcreator.h"

// The HTML creator of the message build: before the HTML is written, every
// enabled block adds its MIME parts (embedded pictures and the like) to the
// message through Generator::prepare(MIME&). A block that throws there, which
// it should not, is a problem of the build; the other blocks still add
// theirs.
//
// Ownership and threads as HTMLCreator; the message is not owned and must
// outlive the creator. Not copyable.

namespace Quillmere::Responsive {

class MIME;

class ExtHTMLCreator : public HTMLCreator {
public:
    // As HTMLCreator, adding the blocks' parts to `message`.
    // REQUIRES: message outlives the creator.
    ExtHTMLCreator(Resources* resources, Html::Dom::Document& html, std::shared_ptr<DocumentImplementation> document,
                   unsigned flags, MIME& message, Completion completion);

protected:
    ~ExtHTMLCreator() override = default;

    // The blocks' parts, then the HTML.
    void finalize() override;

private:
    MIME* _message;
};

} // namespace Quillmere::Responsive
