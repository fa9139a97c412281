#pragma once

#include "html/element.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The layout cell of a generated document, into which every top-level block
// writes its row. Made in the body as
//
//   table.body [body-table background]
//    > tr > td [valign "top"]
//     > table.container [align "center"; container css, attributes, background]
//      > tr > td          <- this handle
//
// The document's creator then styles the cell through this very handle and
// lets write() lay the blocks out in it.
//
// A handle on the node, owned by the document's tree (see html/element.h).
// REQUIRES: the document outlives the handle. One thread.

namespace Quillmere::Responsive {

class AdvancedProperties;
class Background;
class Generator;

class MainTableTag : public Html::Dom::Element {
public:
    // The generators of a document's top-level blocks, in order.
    using Generators = std::vector<std::shared_ptr<Generator const>>;

    // Receives the text of one problem.
    using Problem = std::function<void(std::string const& text)>;

    // Builds the body table and the centred container table in `body`; this
    // handle stands for the container's one cell. `container` styles the
    // container table (css, then attributes), then `containerBackground`.
    MainTableTag(Html::Dom::Element& body, AdvancedProperties const& container, Background const& bodyBackground,
                 Background const& containerBackground);

    // Writes the row (outerrow) of every generator whose enabled(flags)
    // holds, in order. A block that throws while it writes itself is
    // contained here: its text goes to `problem` (the exception's what(), or
    // a fixed text for any other exception) and the nodes it had added are
    // taken out again, so no half-written block remains. With output flag 8
    // the other blocks are still written; without it the output is dropped:
    // writing stops and every row written by this call is taken out too.
    // Answers whether every block was written. Null generators are skipped.
    // The rows' frames are kept while it writes (see rowframes.h).
    bool write(Generators const& generators, unsigned flags, Problem const& problem);
};

} // namespace Quillmere::Responsive
