#pragma once

#include "myhtml/document.h"
#include "responsive/documentwrapper.h"

#include <string>

// A DocumentWrapper over raw HTML held by the source-preserving editor (a
// MyHTML::Document, parsed as the content of a div): html() repeats the text
// it was made from byte for byte wherever no edit touched it.
// Raw HTML that is a document's whole content (versions above 24); it
// behaves exactly as MyHtmlFragmentWrapper.
//
// Ownership: the wrapper owns its container, which owns its copy of the
// text. Thread safety as DocumentWrapper. Not copyable; clone() parses the
// current text again.

namespace Quillmere::Responsive::HyperText {

class MyHtmlDocumentWrapper : public DocumentWrapper {
public:
    // Keeps `text` and parses it. Throws std::runtime_error as
    // MyHTML::Document does.
    explicit MyHtmlDocumentWrapper(std::string text);

    // The same for text already scanned (see MyHTML::Document).
    MyHtmlDocumentWrapper(std::string text, Html::Nesting::Verdict const& verdict);

    void traverse(std::function<bool(NodeWrapper&)> const& callback) override;
    std::string html() const override;

    // A new wrapper over a fresh parse of html(): all its nodes untouched.
    // The text is scanned again only when an edit may have changed what it
    // builds (MyHTML::Container::sourceVerdict). Throws std::runtime_error
    // when that parse fails (Html::Nesting::Refused when the scan refuses
    // it), and Toolbox::Budget::Exceeded past the request's budget.
    std::unique_ptr<DocumentWrapper> clone() const override;

    // The container.
    MyHTML::Document& container() { return _container; }

private:
    MyHTML::Document _container;
};

} // namespace Quillmere::Responsive::HyperText
