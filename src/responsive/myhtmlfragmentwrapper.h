#pragma once

#include "myhtml/fragment.h"
#include "responsive/documentwrapper.h"

#include <string>

// A DocumentWrapper over raw HTML held by the source-preserving editor (a
// MyHTML::Fragment, parsed as the content of a div): html() repeats the text
// it was made from byte for byte wherever no edit touched it.
// Raw HTML of blocks (and of documents at version 24).
//
// Ownership: the wrapper owns its container, which owns its copy of the
// text. Thread safety as DocumentWrapper. Not copyable; clone() parses the
// current text again.

namespace Quillmere::Responsive::HyperText {

class MyHtmlFragmentWrapper : public DocumentWrapper {
public:
    // Keeps `text` and parses it. Throws std::runtime_error as
    // MyHTML::Fragment does.
    explicit MyHtmlFragmentWrapper(std::string text);

    // The same for text already scanned (see MyHTML::Fragment).
    MyHtmlFragmentWrapper(std::string text, Html::Nesting::Verdict const& verdict);

    void traverse(std::function<bool(NodeWrapper&)> const& callback) override;
    std::string html() const override;

    // A new wrapper over a fresh parse of html(): all its nodes untouched.
    // The text is scanned again only when an edit may have changed what it
    // builds (MyHTML::Container::sourceVerdict). Throws std::runtime_error
    // when that parse fails (Html::Nesting::Refused when the scan refuses
    // it), and Toolbox::Budget::Exceeded past the request's budget.
    std::unique_ptr<DocumentWrapper> clone() const override;

    // The container.
    MyHTML::Fragment& container() { return _container; }

private:
    MyHTML::Fragment _container;
};

} // namespace Quillmere::Responsive::HyperText
