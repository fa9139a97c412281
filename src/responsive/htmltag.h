#pragma once

#include "html/element.h"

// The root of a generated document: an "html" element with "xmlns" set to
// the XHTML namespace, added as the document's root element. The head
// (headtag.h) and the body (bodytag.h) are appended to it.
//
// A handle on the node, owned by the document's tree (see html/element.h).
// REQUIRES: the document outlives the handle. One thread.

namespace Quillmere::Html::Dom {
class Document;
}

namespace Quillmere::Responsive {

class HtmlTag : public Html::Dom::Element {
public:
    // The XHTML 1.0 namespace name.
    static constexpr char const* xhtml = "http://www.w3.org/1999/xhtml";

    // Makes the element and adds it to `document` as its root.
    // REQUIRES: the document has no root element yet.
    explicit HtmlTag(Html::Dom::Document const& document);
};

} // namespace Quillmere::Responsive
