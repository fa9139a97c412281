#pragma once

#include "css/simpleselector.h"

// A compound selector after the first one of a selector, with the combinator
// that joins it to the compound on its left: 0 for a descendant (white
// space), '+' for the adjacent sibling, '>' for a child.
//
// It selects a node when its own compound test passes, the node has a
// parent, and the compound on the left selects: for '+', the node right
// before it (of any kind, text included); for '>', its parent; for a
// descendant, its parent or any node further up, up to the document node.
//
// The left compound belongs to the same selector and outlives this one.
// Thread safety as Block. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Node>
class NextSelector : public SimpleSelector<Node> {
public:
    // REQUIRES: `left` is the first compound or the previous NextSelector of
    // the same selector.
    NextSelector(SimpleSelector<Node> const* left, char combinator) : _left(left), _combinator(combinator) {}

    // The combinator ("+" or ">", or one blank for a descendant) followed by
    // the compound's own text.
    std::string toString() const override;

    // Whether the chain of compounds ending here selects `node`.
    bool match(Node const& node) const override;

    SimpleSelector<Node> const* left() const override { return _left; }
    char combinator() const override { return _combinator; }

private:
    SimpleSelector<Node> const* _left;
    char _combinator;
};

extern template class NextSelector<Html::Dom::Node>;

} // namespace Quillmere::CSS
