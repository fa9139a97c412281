#pragma once

#include "css/selector.h"
#include "css/simpleselector.h"
#include "html/node.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

// Selector matching over a whole tree, with every (compound, node) pair
// decided once.
//
// SimpleSelector::matchesChain walks the ancestors of a node for every
// selector with a descendant combinator, so testing every element of a tree
// costs its depth times its depth: a hostile document of thousands of nested
// tables makes that minutes. The cache remembers, per compound and node,
// whether the chain ending at that compound selects the node, and whether
// it selects the node or one of its ancestors; a later test that reaches
// the same pair answers at once. Results are those of matchesChain.
//
// The cache is meant for one pass over one tree (one style sheet applied to
// one document). REQUIRES: while it is used, the tree does not change, and
// no node that a test has reached (the node tested, its ancestors and their
// earlier siblings) changes the class, id or attributes the selectors look
// at; the selectors outlive the cache. Uses no recursion, however many
// compounds a selector chains or however deep the tree is. Thread safety:
// one thread. Intentionally not copyable.

namespace Quillmere::CSS {

template <typename Node>
class MatchCache {
public:
    MatchCache() = default;
    MatchCache(MatchCache const&) = delete;
    MatchCache& operator=(MatchCache const&) = delete;

    // Selector::matches, remembered.
    bool matches(Selector<Node> const& selector, xmlNode* node);

    // SimpleSelector::matchesChain of `compound` on `node`, remembered.
    bool matchesChain(SimpleSelector<Node> const& compound, xmlNode* node);

private:
    // What is asked of a pair: whether the chain ending at the compound
    // selects the node, or the node or one of its ancestors.
    enum class Question : uintptr_t { chain = 0, here = 1 };

    struct Key {
        SimpleSelector<Node> const* compound;
        xmlNode* node;
        Question question;
        bool operator==(Key const&) const = default;
    };

    struct Hash {
        size_t operator()(Key const& key) const;
    };

    // Answers `key`, working through the questions it depends on.
    bool answer(Key const& key);

    // A question waiting for the one above it on the stack; for a chain,
    // whether the compound's own test has passed already.
    struct Pending {
        Key key;
        bool selfMatched;
    };

    std::unordered_map<Key, bool, Hash> _answers;
    std::vector<Pending> _pending;
};

extern template class MatchCache<Html::Dom::Node>;

} // namespace Quillmere::CSS
