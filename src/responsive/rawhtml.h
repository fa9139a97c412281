#pragma once

#include "responsive/documentwrapper.h"
#include "responsive/version.h"
#include "responsive/wrappedlinkmodifier.h"

#include <exception>
#include <memory>
#include <string>

// A document's content when that content is a piece of HTML rather than a
// list of blocks: the text parsed once into a hypertext document wrapper,
// with the back end chosen by the document version
//
//   below Version::firstGumbo   libxml2's HTML parser, as a fragment
//                               (DomDocumentWrapper)
//   Version::firstGumbo         the source-preserving editor
//                               (MyHtmlFragmentWrapper)
//   above it                    the source-preserving editor
//                               (MyHtmlDocumentWrapper)
//
// and rewritten copy-on-write by image and link modifiers: a modification
// works on a fresh copy of the document and answers a new RawHtml holding
// it, or nothing when nothing changed. Links inside Outlook conditional
// comments are rewritten too (see WrappedLinkModifier); a comment whose
// links stay keeps its bytes.
//
// The image and link steps are offered as static functions so that the
// html block runs exactly the same steps over its own HTML.
//
// Immutable once made and shared through std::shared_ptr; copies made by
// the modifications share nothing mutable with the object they came from.
// One thread at a time (the parsers and the wrappers are not shared).

namespace Quillmere::Responsive {

class ImageModifier;
class LinkModifier;
class Modifier;

class RawHtml {
public:
    // Parses a piece of HTML with a document's back end; empty when the
    // text cannot be parsed. Must not throw.
    using Wrap = WrappedLinkModifier::Wrap;

    // Parses `html` by the version. Throws std::runtime_error "invalid html"
    // when it cannot be parsed.
    RawHtml(Version const& version, std::string const& html);

    // A RawHtml holding `document`. REQUIRES: document is not null.
    RawHtml(Version const& version, std::shared_ptr<HyperText::DocumentWrapper> document);

    RawHtml(RawHtml const&) = delete;
    RawHtml& operator=(RawHtml const&) = delete;
    virtual ~RawHtml() = default;

    // The parse of the document's whole content by this object's version
    // (see above); empty when the text cannot be parsed, nests too deeply or
    // makes too many elements (Html::Nesting: the parsers scan the text
    // before they build any tree), or when the request's budget refuses it.
    // Never throws.
    std::shared_ptr<HyperText::DocumentWrapper> wrap(std::string const& text) const;

    // The same parse for any version; when it is empty and `refused` is not
    // null, *refused is set to refusal() of the failure.
    static std::shared_ptr<HyperText::DocumentWrapper> wrap(Version const& version, std::string const& text,
                                                            std::string* refused = nullptr);

    // The libxml2 parse of a fragment; empty when libxml2 gives no tree or
    // fails, or when the scan or the budget refuses the text (see wrap()).
    // Never throws.
    static std::shared_ptr<HyperText::DocumentWrapper> tree(std::string const& text, std::string* refused = nullptr);

    // The problem of a parse of raw HTML that failed with `failure`: "HTML: "
    // and the scan's problem (Html::Nesting::Refused, "HTML: nested too
    // deeply: more than 1000 levels", ...), the request budget's own text
    // (Toolbox::Budget::Exceeded), empty for any other failure. Never throws
    // but std::bad_alloc.
    static std::string refusal(std::exception_ptr failure);

    // The image half, then the link half of the modification, each as the
    // modifier is of that kind; the link half works on the image half's
    // result. Empty when nothing changed (also for a modifier of neither
    // kind). Throws std::runtime_error when the editor cannot parse its own
    // edited text again.
    std::shared_ptr<RawHtml> modify(Modifier& modifier) const;

    // Offers every "img" element to the modifier, on a copy; the copy when
    // the modifier wrote to an image, else empty.
    std::shared_ptr<RawHtml> modifyImage(ImageModifier& modifier) const;

    // Offers every rewritable link, also inside conditional comments, to the
    // modifier, on a copy; the copy when a link was written, else empty.
    std::shared_ptr<RawHtml> modifyLink(LinkModifier& modifier) const;

    // The image step over `document`: offers each "img" element (its
    // children are not visited) to the modifier; answers whether one was
    // written to.
    static bool images(HyperText::DocumentWrapper& document, ImageModifier& modifier);

    // The link step, then the comment step (inside parsed with `wrap`) over
    // `document`; answers the number of links written to.
    static unsigned links(HyperText::DocumentWrapper& document, LinkModifier& modifier, Wrap const& wrap);

    // The document version.
    Version const& version() const { return _version; }

    // The parsed HTML.
    HyperText::DocumentWrapper const& document() const { return *_document; }

    // The HTML as text, edits applied.
    std::string html() const { return _document->html(); }

private:
    Version _version;
    std::shared_ptr<HyperText::DocumentWrapper> _document;
};

} // namespace Quillmere::Responsive
