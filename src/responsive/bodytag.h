#pragma once

#include "html/element.h"

// The body of a generated document, appended to its "html" element after
// the head. The document's creator styles it (background, font, attributes,
// css) through this very handle and builds the main table in it
// (maintabletag.h).
//
// A handle on the node, owned by the document's tree (see html/element.h).
// REQUIRES: the document outlives the handle. One thread.

namespace Quillmere::Responsive {

class HtmlTag;

class BodyTag : public Html::Dom::Element {
public:
    // Appends an empty "body" to `html`.
    explicit BodyTag(HtmlTag& html);
};

} // namespace Quillmere::Responsive
