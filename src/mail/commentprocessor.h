#pragma once

#include "html/node.h"
#include "mail/linkprocessor.h"

// A node visitor that opens every conditional comment of a document (the
// HTML that Outlook reads between "[if ...]>" and "<![endif") and lets a
// LinkProcessor visit the links inside it. A comment that no callback
// touched keeps its bytes; one whose links the callbacks rewrote differs
// from its old text in the new attribute values alone (see MSComment). A
// comment that is no conditional comment, or whose inside cannot be
// handled, is left as it was. Used by reference (std::ref) with
// Node::traverse.
//
// Does not own the LinkProcessor, which must outlive it. Intentionally
// copyable. Used by one thread.

namespace Quillmere::Mail {

class CommentProcessor {
public:
    // REQUIRES: links is not null and outlives the processor.
    explicit CommentProcessor(LinkProcessor const* links) : _links(links) {}

    CommentProcessor(CommentProcessor const&) = default;
    CommentProcessor& operator=(CommentProcessor const&) = default;
    virtual ~CommentProcessor() = default;

    // Handles a comment node (and answers false); true for every other
    // node. Errors of the callback inside a comment are caught: the comment
    // stays unchanged and the walk goes on.
    bool operator()(Html::Dom::Node& node) const;

private:
    LinkProcessor const* _links;
};

} // namespace Quillmere::Mail
