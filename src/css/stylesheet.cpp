#include "css/stylesheet.h"

#include "css/cascade.h"
#include "css/escapes.h"
#include "css/matchcache.h"
#include "css/nodes.h"
#include "css/tokens.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quillmere::CSS {

namespace {

// A key of an element for the index and the ancestor filter: its name, its
// id or one of its classes, tagged with its kind, hashed with its ASCII
// letters lowered (a selector's texts are lower case already; an element's
// are lowered here, without a lowered copy, since every element is keyed).
uint32_t hashKey(char kind, std::string_view text)
{
    uint32_t hash = 2166136261u;
    hash = (hash ^ static_cast<unsigned char>(kind)) * 16777619u;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(Toolbox::Ascii::lower(c))) * 16777619u;
    return hash;
}

// The keys of the elements above the one being visited, as a counting Bloom
// filter: a key that is absent is surely absent; one that is present may be
// a collision.
class AncestorFilter {
public:
    void add(uint32_t hash)
    {
        ++_counts[hash & mask];
        ++_counts[(hash >> 12) & mask];
    }
    void remove(uint32_t hash)
    {
        --_counts[hash & mask];
        --_counts[(hash >> 12) & mask];
    }
    bool mayHold(uint32_t hash) const { return _counts[hash & mask] != 0 && _counts[(hash >> 12) & mask] != 0; }

private:
    static constexpr uint32_t mask = 4095;
    std::vector<uint32_t> _counts = std::vector<uint32_t>(mask + 1);
};

// The key that a compound demands of the element it selects: its id, else a
// class, else its name; false when it demands none of these.
template <typename Node>
bool demand(SimpleSelector<Node> const& compound, char& kind, std::string_view& text)
{
    if (!compound.ids().empty()) {
        kind = '#';
        text = compound.ids().front();
    } else if (!compound.classes().empty()) {
        kind = '.';
        text = compound.classes().front();
    } else if (!compound.name().empty() && compound.name() != "*") {
        kind = '<';
        text = compound.name();
    } else {
        return false;
    }
    return true;
}

} // namespace

namespace Internal {

// The selectors of a sheet filed under what their last compound demands of
// the element itself; the rest are tried on every element. Only the
// selectors filed under what an element has can select it, so each element
// is tested against a few selectors rather than the whole sheet. Selectors
// that can never raise a rule's weight (specificity 0, unsupported, or with
// a pseudo-class that selects nothing) are not filed.
//
// Each filed selector also notes what the compounds it requires of the
// element's ancestors (those joined to it by child and descendant
// combinators only) demand, so that the ancestor filter can turn most
// selectors that cannot match away without walking up the tree.
//
// Made from a sheet's rules, which it points into; read only once made, by
// any number of threads, but for the texts composed from its offers, which
// it keeps for later runs in a store that guards itself.
template <typename Node>
class RuleIndex {
public:
    static constexpr size_t maximumRequirements = 4;

    struct Candidate {
        uint32_t rule;
        uint32_t specificity;
        Selector<Node> const* selector;
        uint32_t requirements[maximumRequirements];
        uint32_t required;
    };

    explicit RuleIndex(std::list<Rule<Node>> const& rules)
    {
        _starts.reserve(rules.size() + 1);
        for (auto const& rule : rules) {
            uint32_t number = static_cast<uint32_t>(_starts.size());
            _starts.push_back(_offers.size());
            Internal::Cascade::flatten(rule.declarations(), _offers);
            if (rule.declarations().map().empty()) continue;
            for (auto const& selector : rule.selectors().list()) file(number, selector);
        }
        _starts.push_back(_offers.size());
    }

    // The texts that runs over these offers composed, for later runs.
    Internal::Cascade::Store& composed() const { return _composed; }

    // The declarations of rule `number`, flattened.
    std::span<Internal::Cascade::Offer const> offers(uint32_t number) const
    {
        return std::span<Internal::Cascade::Offer const>(_offers).subspan(_starts[number],
                                                                          _starts[number + 1] - _starts[number]);
    }

    // Appends the candidates for an element with the given key hashes
    // (name first, then id and classes) to `out`, leaving out those whose
    // ancestors `filter` rules out.
    void collect(std::vector<uint32_t> const& keys, AncestorFilter const& filter, std::vector<Candidate>& out) const
    {
        add(_everywhere, filter, out);
        for (uint32_t key : keys) {
            auto found = _filed.find(key);
            if (found != _filed.end()) add(found->second, filter, out);
        }
    }

private:
    void file(uint32_t number, Selector<Node> const& selector)
    {
        uint32_t specificity = selector.specificity();
        auto const& last = selector.last();
        if (specificity == 0 || selector.unsupported() || last.impossible()) return;
        Candidate candidate{number, specificity, &selector, {}, 0};
        char kind;
        std::string_view text;
        char combinator = last.combinator();
        for (auto const* left = last.left(); left != nullptr && combinator != '+'; left = left->left()) {
            if (candidate.required < maximumRequirements && demand(*left, kind, text)) {
                candidate.requirements[candidate.required++] = hashKey(kind, text);
            }
            combinator = left->combinator();
        }
        if (demand(last, kind, text)) {
            _filed[hashKey(kind, text)].push_back(candidate);
        } else {
            _everywhere.push_back(candidate);
        }
    }

    static void add(std::vector<Candidate> const& list, AncestorFilter const& filter, std::vector<Candidate>& out)
    {
        for (auto const& candidate : list) {
            bool possible = true;
            for (uint32_t i = 0; i < candidate.required && possible; ++i) {
                possible = filter.mayHold(candidate.requirements[i]);
            }
            if (possible) out.push_back(candidate);
        }
    }

    std::vector<Internal::Cascade::Offer> _offers;
    std::vector<size_t> _starts; // of each rule's offers, and the end
    // Hash collisions between keys only add candidates, which the full
    // test then turns away.
    std::unordered_map<uint32_t, std::vector<Candidate>> _filed;
    std::vector<Candidate> _everywhere;
    mutable Internal::Cascade::Store _composed;
};

} // namespace Internal

namespace {

// Appends the key hashes of the element `node` to `out`.
void elementKeys(xmlNode* node, std::vector<uint32_t>& out, std::string& scratch)
{
    if (node->name != nullptr) out.push_back(hashKey('<', reinterpret_cast<char const*>(node->name)));
    std::string_view value;
    if (Internal::attribute(node, "id", scratch, value) && !value.empty()) out.push_back(hashKey('#', value));
    if (Internal::attribute(node, "class", scratch, value)) {
        Internal::anyPiece(value, [&](std::string_view piece) {
            out.push_back(hashKey('.', piece));
            return false;
        });
    }
}

// The rules among `candidates` (sorted here) that select `node`, each once,
// with the weight of its most specific selector that does, into `applied`
// in sheet order. `remember`: chains are decided through `matches` (deep in
// the tree, where walking every ancestor for every element would cost depth
// times depth).
template <typename Node>
void selecting(Internal::RuleIndex<Node> const& index,
               std::vector<typename Internal::RuleIndex<Node>::Candidate>& candidates, xmlNode* node, bool remember,
               MatchCache<Node>& matches, std::vector<Internal::Cascade::Applied>& applied)
{
    using Candidate = typename Internal::RuleIndex<Node>::Candidate;
    // Rules in sheet order; within a rule the most specific selector first,
    // so that the first one that selects gives the weight.
    std::sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
        return a.rule != b.rule ? a.rule < b.rule : a.specificity > b.specificity;
    });
    applied.clear();
    for (size_t i = 0; i < candidates.size();) {
        uint32_t rule = candidates[i].rule;
        uint32_t weight = 0;
        for (; i < candidates.size() && candidates[i].rule == rule; ++i) {
            if (weight != 0) continue;
            Selector<Node> const& selector = *candidates[i].selector;
            bool const selects = remember ? matches.matches(selector, node) : selector.matches(node);
            if (selects) weight = candidates[i].specificity;
        }
        if (weight != 0) applied.push_back({index.offers(rule), weight});
    }
}

} // namespace

template <typename Document, typename Node>
Block* Stylesheet<Document, Node>::process(int token, char const* text, size_t length)
{
    _filing.index.reset();
    if (_current != nullptr && _current->process(token, text, length) != nullptr) return this;
    _current = nullptr;
    switch (token) {
    case Token::S:
    case Token::CDO:
    case Token::CDC:
    case Token::CHARSET_SYM:
        break;
    case '@':
    case Token::PAGE_SYM:
    case Token::MEDIA_SYM:
    case Token::ATKEYWORD:
        _current = &_atBlocks.emplace_back(text, length);
        break;
    case Token::IMPORT_SYM:
        // Imports count only before the first rule or at-rule.
        if (_rules.empty() && _atBlocks.empty()) _current = &_imports.emplace_back();
        break;
    default:
        _current = &_rules.emplace_back();
        _current->process(token, text, length);
        break;
    }
    return this;
}

template <typename Document, typename Node>
std::string Stylesheet<Document, Node>::toString() const
{
    std::string out;
    for (auto const& import : _imports) out += import.toString();
    for (auto const& rule : _rules) {
        bool selects = false;
        for (auto const& selector : rule.selectors().list()) selects = selects || !selector.unsupported();
        if (selects) out += rule.toString();
    }
    for (auto const& block : _atBlocks) out += block.toString();
    return out;
}

template <typename Document, typename Node>
std::shared_ptr<Internal::RuleIndex<Node> const> Stylesheet<Document, Node>::filedRules() const
{
    std::lock_guard<std::mutex> lock(_filing.lock);
    if (!_filing.index) _filing.index = std::make_shared<Internal::RuleIndex<Node> const>(_rules);
    return _filing.index;
}

template <typename Document, typename Node>
void Stylesheet<Document, Node>::inlinize(Document& document) const
{
    xmlNode* root = document.node();
    if (root == nullptr || _rules.empty()) return;
    std::shared_ptr<Internal::RuleIndex<Node> const> const filed = filedRules();
    Internal::RuleIndex<Node> const& index = *filed;
    using Candidate = typename Internal::RuleIndex<Node>::Candidate;

    AncestorFilter filter;
    std::vector<uint32_t> keys;      // of the element being visited
    std::vector<uint32_t> ancestors; // keys of the elements above it
    std::vector<size_t> frames;      // where each ancestor's keys begin
    std::vector<Candidate> candidates;
    std::vector<Internal::Cascade::Applied> applied; // the rules that select the element
    std::string scratch;
    Internal::Cascade cascade;
    cascade.attach(index.composed());
    // Near the top of the tree the plain chain test walks a few ancestors
    // at most and needs no memory. Deeper down, where walking every
    // ancestor for every element would cost depth times depth, each chain
    // is decided once per compound and node. The nodes a test reaches are
    // the visited one (styled only after its tests) and those before it in
    // document order, whose styles are final by then, so remembered answers
    // stay true.
    constexpr size_t remembered = 64; // levels from which answers are kept
    MatchCache<Node> matches;

    auto visit = [&](xmlNode* node) {
        // A large tree takes a while: a request past its deadline stops
        // here.
        Toolbox::Budget::tick();
        keys.clear();
        elementKeys(node, keys, scratch);
        candidates.clear();
        index.collect(keys, filter, candidates);
        if (candidates.empty()) return;
        selecting(index, candidates, node, frames.size() >= remembered, matches, applied);
        // Elements that the same rules select and that carry the same own
        // style get the same text, composed once.
        if (!applied.empty()) cascade.write(node, applied, scratch);
    };
    auto enter = [&]() {
        frames.push_back(ancestors.size());
        for (uint32_t hash : keys) {
            ancestors.push_back(hash);
            filter.add(hash);
        }
    };
    auto leave = [&]() {
        for (size_t i = frames.back(); i < ancestors.size(); ++i) filter.remove(ancestors[i]);
        ancestors.resize(frames.back());
        frames.pop_back();
    };

    // Every element below the document, parents before children, in document
    // order; styles change attributes only, never the tree.
    xmlNode* node = root->children;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            if (node->children != nullptr) {
                enter();
                node = node->children;
                continue;
            }
        }
        while (node != nullptr && node != root && node->next == nullptr) {
            node = node->parent;
            if (node != nullptr && node != root) leave();
        }
        if (node == nullptr || node == root) break;
        node = node->next;
    }
    cascade.handOver();
}

template class Stylesheet<Html::Dom::Document, Html::Dom::Node>;

} // namespace Quillmere::CSS
