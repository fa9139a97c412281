#include "css/matchcache.h"

#include <functional>

namespace Quillmere::CSS {

template <typename Node>
size_t MatchCache<Node>::Hash::operator()(Key const& key) const
{
    size_t const a = std::hash<void const*>{}(key.compound);
    size_t const b = std::hash<void const*>{}(key.node);
    return (a * 0x9e3779b97f4a7c15ull) ^ (b + static_cast<size_t>(key.question) + (a << 6) + (a >> 2));
}

template <typename Node>
bool MatchCache<Node>::matches(Selector<Node> const& selector, xmlNode* node)
{
    return !selector.unsupported() && matchesChain(selector.last(), node);
}

template <typename Node>
bool MatchCache<Node>::matchesChain(SimpleSelector<Node> const& compound, xmlNode* node)
{
    if (node == nullptr) return false;
    return answer(Key{&compound, node, Question::chain});
}

// Each question depends on at most one other at a time: the chain of a
// compound on the answer for the compound to its left (at the parent, the
// node before, or the parent and its ancestors), "here or above" on the chain
// at the node and then on "here or above" at the parent. Unanswered questions
// wait on an explicit stack until the one they depend on is answered.
template <typename Node>
bool MatchCache<Node>::answer(Key const& question)
{
    _pending.clear();
    _pending.push_back(Pending{question, false});
    bool result = false;
    while (!_pending.empty()) {
        Pending& top = _pending.back();
        Key const key = top.key;
        auto known = _answers.find(key);
        if (known != _answers.end()) {
            result = known->second;
            _pending.pop_back();
            continue;
        }
        xmlNode* const node = key.node;
        // The question this one depends on once its own part is settled.
        Key depends{};
        bool decided = false;
        bool value = false;
        if (key.question == Question::chain) {
            SimpleSelector<Node> const& compound = *key.compound;
            SimpleSelector<Node> const* left = compound.left();
            if (!top.selfMatched && !compound.matchesSelf(node)) {
                decided = true;
            } else if (left == nullptr) {
                decided = value = true;
            } else if (node->parent == nullptr || (compound.combinator() == '+' && node->prev == nullptr)) {
                decided = true;
            } else if (compound.combinator() == '>') {
                depends = Key{left, node->parent, Question::chain};
            } else if (compound.combinator() == '+') {
                depends = Key{left, node->prev, Question::chain};
            } else {
                depends = Key{left, node->parent, Question::here};
            }
            top.selfMatched = true;
        } else {
            Key const self{key.compound, node, Question::chain};
            auto here = _answers.find(self);
            if (here == _answers.end()) {
                depends = self;
            } else if (here->second) {
                decided = value = true;
            } else if (node->parent == nullptr) {
                decided = true;
            } else {
                depends = Key{key.compound, node->parent, Question::here};
            }
        }
        if (!decided) {
            auto found = _answers.find(depends);
            if (found != _answers.end()) decided = true, value = found->second;
        }
        if (decided) {
            _answers.emplace(key, value);
            result = value;
            _pending.pop_back();
        } else {
            _pending.push_back(Pending{depends, false});
        }
    }
    return result;
}

template class MatchCache<Html::Dom::Node>;

} // namespace Quillmere::CSS
