#pragma once

#include "html/comment.h"
#include "html/document.h"

#include <string>

// An Outlook conditional comment opened for editing: the HTML between the
// condition (up to its last "]>") and the closing "<![endif" is parsed as a
// fragment into this Document, and written back into the comment when the
// object goes.
//
// Made by converting a Node (Node::operator MSComment). For a comment whose
// text is "[if mso]>", a table and "<![endif]", the document holds the table
// alone. Written back, the comment keeps its text byte for byte except for
// what the edits changed: when they only changed attributes (a link, an
// image source), the new values stand in the old ones' place (see
// SourcePatch), so that markup Outlook reads as written (a VML "<v:rect>"
// left open for a later comment to close, for one) stays as it was. A
// comment that nobody edited keeps its text. After any other edit the body
// is written as content() gives it, between the condition and the closing
// part; a body that holds nothing any more is written back empty. discard()
// keeps the text whatever was edited.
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

    // Releases the body without writing it back, edited or not: the comment
    // keeps its text byte for byte. Afterwards the object is an empty
    // document.
    void discard();

    // The comment that is being edited.
    Comment const& comment() const { return _comment; }

private:
    // Parses `inside`, the body of the comment of `node`.
    MSComment(Node const& node, std::string inside);

    // The body of the comment of `node` as text, after checking the kind.
    static std::string inside(Node const& node);

    Comment _comment;

    // The body as it was parsed: what is written back, edits carried into
    // it; and a copy of its parse, which the edits are found against.
    std::string _inside;
    Document _original;
};

} // namespace Quillmere::Html::Dom
