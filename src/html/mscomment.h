#pragma once

#include "html/comment.h"
#include "html/document.h"

// An Outlook conditional comment opened for editing: the HTML between the
// condition (up to its last "]>") and the closing "<![endif" is parsed as a
// fragment into this Document, and written back into the comment when the
// object goes.
//
// Made by converting a Node (Node::operator MSComment). For a comment whose
// text is "[if mso]>", a table and "<![endif]", the document holds the table
// alone; after it was edited, the comment text becomes "[if mso]>", the
// table as written by html(false) and "<![endif]". A body that holds nothing
// any more is written back empty. An editor that made no change calls
// discard(), so that the comment keeps its bytes.
//
// The object owns the parsed body; the comment node is freed with the object
// only when it has no parent (ownership by attachment, see element.h).
// REQUIRES: the tree of the comment outlives the object. Thread safety as
// Node. Neither copyable nor movable: it writes back exactly once.

namespace Quillmere::Html::Dom {

class MSComment : public Document {
public:
    // Opens the comment of `node`. Throws std::bad_cast when the node is no
    // comment, std::runtime_error "Not a conditonal comment" when its text
    // lacks "<![endif" or "]>".
    explicit MSComment(Node const& node);

    MSComment(MSComment const&) = delete;
    MSComment& operator=(MSComment const&) = delete;

    // Writes the body back into the comment (never throws; a failure leaves
    // the comment as it was), then releases the body; after discard() it
    // writes nothing.
    ~MSComment() override;

    // Releases the body without writing it back: the comment keeps its text
    // byte for byte (writing an untouched body back would still change it,
    // since the parser repairs what it reads and the writer reformats).
    // Afterwards the object is an empty document.
    void discard();

    // The comment that is being edited.
    Comment const& comment() const { return _comment; }

private:
    // The parsed body of the comment of `node`, after checking the kind.
    static Document body(Node const& node);

    Comment _comment;
};

} // namespace Quillmere::Html::Dom
