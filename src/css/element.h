#pragma once

#include "css/cascade.h"
#include "css/rule.h"
#include "html/node.h"

#include <cstdint>

// What a style sheet gives one element: the rules that apply, resolved per
// property, then merged with the element's own "style" attribute and
// written back into it.
//
// add() applies rules one after the other, in the order of the style sheet.
// A rule's weight is the highest specificity among its selectors that select
// the node; a rule of weight 0 (none selects it, or only selectors such as
// "*" alone) is skipped. The declarations of an applied rule compete as
// Internal::Cascade describes.
//
// write() (or the destructor) merges the element's own style and writes the
// result, properties in byte order of their names; an element no rule
// reached keeps its "style" attribute exactly as it was.
//
// The rules added must outlive the Element. REQUIRES: the node outlives the
// Element. Thread safety: one thread. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Node>
class Element {
public:
    // An empty collector for `node`.
    explicit Element(Node const& node) : _node(node) {}

    Element(Element const&) = delete;
    Element& operator=(Element const&) = delete;

    // Writes the result unless write() did already; a failure there (the
    // scanner out of memory) leaves the attribute as it was.
    virtual ~Element();

    // Applies `rule` with the weight its selectors give the node.
    void add(Rule<Node> const& rule);

    // Applies `rule` with `weight` (skipped when 0).
    void add(Rule<Node> const& rule, uint32_t weight);

    // Merges the element's own style and writes the "style" attribute now;
    // afterwards the collector is empty. Throws what the scanner throws.
    void write();

private:
    Node _node;
    Internal::Cascade _cascade;
};

extern template class Element<Html::Dom::Node>;

} // namespace Quillmere::CSS
