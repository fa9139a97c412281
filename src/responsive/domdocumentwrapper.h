#pragma once

#include "html/document.h"
#include "responsive/documentwrapper.h"

#include <utility>

// A DocumentWrapper over a libxml2 HTML tree (Html::Dom::Document), the back
// end of raw HTML in documents before version 24. html() is the document's
// content(): every top-level node written by libxml2's HTML writer, leading
// comments (conditional ones among them) and text included. edited(source)
// is `source` with the attribute edits carried into it (see
// Html::Dom::SourcePatch), and content() only where that cannot be done.
//
// Ownership: the wrapper owns its document (it may hold none: then it walks
// nothing and writes nothing). Thread safety as DocumentWrapper. Not
// copyable; clone() makes a deep copy.

namespace Quillmere::Responsive::HyperText {

class DomDocumentWrapper : public DocumentWrapper {
public:
    // Takes over `document`.
    explicit DomDocumentWrapper(Html::Dom::Document&& document) : _document(std::move(document)) {}

    void traverse(std::function<bool(NodeWrapper&)> const& callback) override;
    std::string html() const override;
    std::string edited(std::string const& source) const override;
    std::unique_ptr<DocumentWrapper> clone() const override;

    // The document.
    Html::Dom::Document const& document() const { return _document; }

private:
    Html::Dom::Document _document;
};

} // namespace Quillmere::Responsive::HyperText
