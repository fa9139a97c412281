#pragma once

#include <functional>
#include <memory>
#include <string>

// Runs a link modifier over the links of raw HTML, as a node visitor for
// DocumentWrapper::traverse, on either back end.
//
// The link step (operator()) offers every "a" element whose address may be
// rewritten (see Link) to the modifier, with the element's text content as
// label, and counts the elements the modifier wrote to. The comment step
// (comment()) opens Outlook conditional comments: it parses the HTML
// between the condition ("...]>") and the close marker ("<![endif...") on
// its own, runs the link step over it (comments inside are not opened) and
// puts the result back in place of that HTML, keeping the condition and the
// close marker as they were. Only a comment in which a link changed is
// written back, as its old text with the new addresses in place of the old
// ones (DocumentWrapper::edited()); the others keep their text byte for
// byte. The owner drops its whole edited copy when changed() is still 0
// after both walks.
//
// Ownership: the modifier is not owned and must outlive this object. Lives
// for one walk; one thread. Not copyable.

namespace Quillmere::Responsive {

class LinkModifier;

namespace HyperText {
class DocumentWrapper;
class NodeWrapper;
} // namespace HyperText

class WrappedLinkModifier {
public:
    // Parses a piece of HTML with the owner's back end; empty when the text
    // cannot be parsed. Must not throw.
    using Wrap = std::function<std::shared_ptr<HyperText::DocumentWrapper>(std::string const& text)>;

    explicit WrappedLinkModifier(LinkModifier& modifier) : _modifier(modifier) {}
    WrappedLinkModifier(WrappedLinkModifier const&) = delete;
    WrappedLinkModifier& operator=(WrappedLinkModifier const&) = delete;

    // The link step on one node. Always true: the walk goes on, into the
    // children of an "a" element too. Exceptions of the modifier pass.
    bool operator()(HyperText::NodeWrapper& node);

    // The comment step on one node: rewrites the links inside a conditional
    // comment (one holding both markers) parsed with `wrap`, and writes the
    // inside back when one of them changed; a comment whose inside does not
    // parse, or whose links stayed, keeps its text. Always true.
    bool comment(HyperText::NodeWrapper& node, Wrap const& wrap);

    // The HTML inside a conditional comment's text: the text before the first
    // "<![endif", less everything up to and including the last "]>" in it.
    // False when the text lacks either marker.
    static bool inside(std::string const& text, std::string& html);

    // The number of links the modifier wrote to.
    unsigned changed() const { return _changed; }

private:
    LinkModifier& _modifier;
    unsigned _changed = 0;
};

} // namespace Quillmere::Responsive
