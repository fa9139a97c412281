#pragma once

#include "css/block.h"
#include "css/nextselector.h"
#include "css/simpleselector.h"

#include <cstdint>
#include <list>

// One selector of a comma-separated list: a first compound and the further
// compounds joined to it by combinators ("table.body td > p").
//
// As a Block it passes tokens to the current compound; when that refuses, a
// compound token ("*", ".", ":", "[", an identifier, a HASH) starts a
// descendant compound, "+" and ">" start a compound with that combinator,
// white space is consumed, and every other token is refused (the selector
// then computes its specificity). "~", a combinator this engine does not
// support, marks the selector unsupported: it selects nothing, and the
// selector list drops it once it is complete.
//
// The specificity is the sum of the compounds' specificities. A selector
// selects a node when its last compound (with the chain to its left) does.
//
// Node is the handle type of the HTML tree. Thread safety as Block. Owns its
// compounds. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Node>
class Selector : public Block {
public:
    Selector() : _current(&_first) {}

    Block* process(int token, char const* text, size_t length) override;

    // The first compound's text followed by that of each further compound.
    std::string toString() const override;

    // Whether the selector selects `node`.
    bool match(Node const& node) const { return matches(node.node()); }

    // The same on a libxml2 node.
    bool matches(xmlNode* node) const { return !_unsupported && last().matchesChain(node); }

    // The specificity computed when the selector last refused a token.
    uint32_t specificity() const { return _specificity; }

    // The specificity computed now from the compounds.
    uint32_t computeSpecificity() const;

    // True when the selector used a combinator this engine does not support.
    bool unsupported() const { return _unsupported; }

    SimpleSelector<Node> const& first() const { return _first; }
    std::list<NextSelector<Node>> const& next() const { return _next; }

    // The compound that must select the node itself.
    SimpleSelector<Node> const& last() const
    {
        return _next.empty() ? _first : static_cast<SimpleSelector<Node> const&>(_next.back());
    }

private:
    SimpleSelector<Node> _first;
    std::list<NextSelector<Node>> _next;
    SimpleSelector<Node>* _current;
    uint32_t _specificity = 0;
    bool _unsupported = false;
};

extern template class Selector<Html::Dom::Node>;

} // namespace Quillmere::CSS
