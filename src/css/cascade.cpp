#include "css/cascade.h"

#include "css/nodes.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace Quillmere::CSS::Internal {

namespace {

// True when a declaration offered with `weight` (`own`: from the element's
// own style) loses to the held one.
bool loses(Declaration const& held, uint32_t heldWeight, bool heldOwn, Declaration const& offered, uint32_t weight,
           bool own)
{
    if (held.important() != offered.important()) return held.important();
    if (heldOwn != own) return heldOwn;
    return weight < heldWeight;
}

// Byte order of names. Most differ in their first letter, which is cheaper
// to compare on its own.
bool before(std::string_view a, std::string_view b)
{
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
}

// The first eight bytes of `name` as a number that orders as the bytes do
// (shorter names padded with zeros): most names differ within them.
uint64_t prefix(std::string_view name)
{
    uint64_t result = 0;
    size_t const count = std::min<size_t>(name.size(), 8);
    // Built in a register: assembling it in memory from pieces of other
    // sizes would stall the load that reads it back.
    for (size_t i = 0; i < count; ++i) result |= uint64_t{static_cast<unsigned char>(name[i])} << (56 - 8 * i);
    return result;
}

// What keeping the text `text` under the key `key` takes, estimated: key and
// text, the map's node and the strings' headers.
size_t composedCost(std::string_view key, std::string_view text)
{
    return key.size() + text.size() + 2 * sizeof(std::string) + sizeof(size_t) + 64;
}

} // namespace

void Cascade::clear()
{
    _entries.clear();
    _winners.clear();
    _order.clear();
    _items.clear();
    if (++_stamp == 0) {
        // After 2^32 elements: the stamps start afresh.
        _slots.fill(Slot{});
        _stamp = 1;
    }
}

void Cascade::flatten(Declarations const& declarations, std::vector<Offer>& out)
{
    size_t const start = out.size();
    for (auto const& [name, declaration] : declarations.map()) {
        Shorthand const* shorthand = Shorthand::find(name);
        out.push_back({name, shorthand, shorthand != nullptr ? -1 : Shorthand::longhand(name), &declaration});
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), [](Offer const& a, Offer const& b) {
        return a.declaration->position() < b.declaration->position();
    });
}

bool Cascade::contest(uint32_t& holder, Declaration const& offered, uint32_t weight, bool own)
{
    Entry& held = _entries[holder];
    if (loses(*held.declaration, held.weight, held.own, offered, weight, own)) return false;
    --held.wins;
    // The offered entry goes to the end of the list once it won something.
    holder = static_cast<uint32_t>(_entries.size());
    return true;
}

void Cascade::offer(Offer const& offer, uint32_t weight, bool own)
{
    Declaration const& declaration = *offer.declaration;
    uint32_t const index = static_cast<uint32_t>(_entries.size());
    uint32_t wins = 0;
    auto claim = [&](Slot& slot) {
        if (slot.stamp != _stamp) {
            slot = Slot{_stamp, index};
            ++wins;
        } else if (contest(slot.entry, declaration, weight, own)) {
            ++wins;
        }
    };
    if (offer.shorthand != nullptr) {
        for (uint8_t part : offer.shorthand->parts()) claim(_slots[part]);
    } else if (offer.longhand >= 0) {
        claim(_slots[static_cast<size_t>(offer.longhand)]);
    } else {
        auto slot = std::lower_bound(_winners.begin(), _winners.end(), offer.name,
                                     [](Winner const& each, std::string_view key) { return before(each.name, key); });
        if (slot == _winners.end() || slot->name != offer.name) {
            _winners.insert(slot, Winner{offer.name, index});
            ++wins;
        } else if (contest(slot->entry, declaration, weight, own)) {
            ++wins;
        }
    }
    // A declaration beaten on every longhand is gone; one that was held and
    // is now beaten everywhere stays in the list with no wins.
    if (wins > 0) _entries.push_back(Entry{offer.name, offer.shorthand, offer.declaration, weight, own, wins, false});
}

void Cascade::offerInOrder(Declarations const& declarations, uint32_t weight, bool own)
{
    _order.clear();
    flatten(declarations, _order);
    for (auto const& each : _order) offer(each, weight, own);
    _order.clear();
}

void Cascade::apply(Declarations const& declarations, uint32_t weight)
{
    offerInOrder(declarations, weight, false);
}

void Cascade::apply(std::span<Offer const> offers, uint32_t weight)
{
    for (auto const& each : offers) offer(each, weight, false);
}

void Cascade::compose(std::string& buffer)
{
    // A live shorthand written after the winner of one of its longhands,
    // with the same importance, would override that winner in the reader.
    // One of the two is then an interleaved box shorthand ("border-color"
    // after "border-bottom-color" or "border-bottom"): that one is written
    // as its sides instead.
    auto interleaved = [](Entry const& entry) {
        return entry.shorthand != nullptr && entry.shorthand->interleaved() && entry.wins > 0;
    };
    if (std::any_of(_entries.begin(), _entries.end(), interleaved)) {
        for (uint32_t i = 0; i < _entries.size(); ++i) {
            Entry& entry = _entries[i];
            if (entry.wins == 0 || entry.shorthand == nullptr) continue;
            for (uint8_t part : entry.shorthand->parts()) {
                uint32_t const holder = _slots[part].entry;
                if (holder == i) continue;
                Entry& other = _entries[holder];
                if (!interleaved(entry) && !interleaved(other)) continue;
                if (other.declaration->important() != entry.declaration->important() || entry.name < other.name) {
                    continue;
                }
                (interleaved(entry) ? entry : other).split = true;
            }
        }
    }

    _items.clear();
    uint32_t const count = static_cast<uint32_t>(_entries.size());
    for (uint32_t i = 0; i < count; ++i) {
        Entry const& entry = _entries[i];
        if (entry.wins == 0) continue;
        bool const important = entry.declaration->important();
        if (entry.split) {
            std::string_view sides[4];
            if (Shorthand::sides(entry.declaration->value(), sides)) {
                auto parts = entry.shorthand->parts();
                for (size_t side = 0; side < 4; ++side) {
                    if (_slots[parts[side]].entry != i) continue;
                    std::string_view name = Shorthand::name(parts[side]);
                    _items.push_back(Item{prefix(name), name, sides[side], important});
                }
                continue;
            }
            // A value that cannot be split (var()) is written whole.
        }
        _items.push_back(Item{prefix(entry.name), entry.name, entry.declaration->value(), important});
    }
    std::sort(_items.begin(), _items.end(), [](Item const& a, Item const& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.name < b.name;
    });

    buffer.clear();
    for (auto const& item : _items) {
        buffer += item.name;
        buffer += ':';
        buffer += item.value;
        if (item.important) buffer += "!important";
        buffer += ';';
    }
}

Cascade::OwnStyle const* Cascade::ownStyle(std::string_view text)
{
    if (!_scanner) _scanner = std::make_unique<Scanner>(nullptr);
    auto found = _ownStyles.find(text);
    if (found != _ownStyles.end()) return &found->second;
    // A text that would take the rest of the budget by its bytes alone is
    // read for its element only, like every text once the budget is spent.
    if (_ownStyleCost >= _ownStyleBudget || 2 * text.size() > _ownStyleBudget - _ownStyleCost) return nullptr;
    auto const made = _ownStyles.try_emplace(std::string(text)).first;
    OwnStyle& own = made->second;
    try {
        own.declarations.append(*_scanner, text.data(), text.size());
        own.offers.reserve(own.declarations.map().size());
        flatten(own.declarations, own.offers);
    } catch (...) {
        // Nothing half read is kept.
        _ownStyles.erase(made);
        throw;
    }
    // Estimated: the key and the declarations' names and values (together
    // about twice the text), the map's node, and per declaration its node in
    // the declarations' map and its offer.
    _ownStyleCost += 2 * text.size() + sizeof(*made) + 64 + own.offers.size() * (sizeof(Offer) + 160);
    return &own;
}

void Cascade::write(xmlNode* node, std::string& buffer)
{
    if (empty()) return;
    std::string_view text;
    if (!attribute(node, "style", buffer, text)) text = {};
    writeWith(node, text, buffer);
}

bool Cascade::writeWith(xmlNode* node, std::string_view text, std::string& buffer)
{
    // The entries end up pointing into `own` below: they never outlive it.
    struct Forget {
        Cascade& cascade;
        ~Forget() { cascade.clear(); }
    } forget{*this};
    if (empty()) return false;
    // The element's own declarations come last and beat the sheet's of the
    // same importance.
    Declarations unkept; // read for this element alone, past the budget
    if (!text.empty()) {
        if (OwnStyle const* kept = ownStyle(text)) {
            for (auto const& each : kept->offers) offer(each, 0, true);
        } else {
            unkept.append(*_scanner, text.data(), text.size());
            offerInOrder(unkept, 0, true);
        }
    }
    compose(buffer);
    XML::setProp(node, reinterpret_cast<xmlChar const*>("style"), reinterpret_cast<xmlChar const*>(buffer.c_str()),
                 buffer.size());
    return true;
}

void Cascade::write(xmlNode* node, std::span<Applied const> rules, std::string& buffer)
{
    if (!empty()) {
        // What is held already is no part of a key: composed as it comes.
        for (Applied const& rule : rules) apply(rule.offers, rule.weight);
        write(node, buffer);
        return;
    }
    // The key: the number of rules, then per rule the address and length of
    // its offers and its weight, then the own style's text. The rules'
    // count comes first, so no text can pass for a rule; the offers of a
    // run stay where they are, so an address names one rule's declarations.
    _key.clear();
    auto put = [this](auto value) { _key.append(reinterpret_cast<char const*>(&value), sizeof(value)); };
    put(rules.size());
    for (Applied const& rule : rules) {
        put(rule.offers.data());
        put(rule.offers.size());
        put(rule.weight);
    }
    size_t const textStart = _key.size();
    std::string_view text;
    if (attribute(node, "style", buffer, text)) _key.append(text);

    ComposedProbe const probe{_key, std::hash<std::string_view>{}(_key)};
    std::string const* kept = nullptr;
    if (_earlier) {
        auto const found = _earlier->find(probe);
        if (found != _earlier->end()) kept = &found->second;
    }
    if (kept == nullptr) {
        auto const found = _composed.find(probe);
        if (found != _composed.end()) kept = &found->second;
    }
    if (kept != nullptr) {
        XML::setProp(node, reinterpret_cast<xmlChar const*>("style"), reinterpret_cast<xmlChar const*>(kept->c_str()),
                     kept->size());
        return;
    }
    for (Applied const& rule : rules) apply(rule.offers, rule.weight);
    // The text read from the key: `buffer` is written over below.
    if (!writeWith(node, std::string_view(_key).substr(textStart), buffer)) return;
    size_t const cost = composedCost(_key, buffer);
    if (_composedCost >= _composedBudget || cost > _composedBudget - _composedCost) return;
    _composed.try_emplace(ComposedKey{_key, probe.hash}, buffer);
    _composedCost += cost;
}

void Cascade::attach(Store& store)
{
    _store = &store;
    _earlier = store.snapshot();
}

void Cascade::handOver()
{
    if (_store == nullptr || _composed.empty()) return;
    _store->add(_composed, _composedCost);
    _composed.clear();
    _composedCost = 0;
}

size_t Cascade::Store::size() const
{
    std::lock_guard<std::mutex> const guard(_lock);
    return _texts ? _texts->size() : 0;
}

std::shared_ptr<Cascade::ComposedTexts const> Cascade::Store::snapshot() const
{
    std::lock_guard<std::mutex> const guard(_lock);
    return _texts;
}

void Cascade::Store::add(ComposedTexts& texts, size_t textsCost)
{
    std::lock_guard<std::mutex> const guard(_lock);
    if (!_texts && textsCost <= _budget) {
        // The first texts, all within the budget: taken whole rather than
        // copied, so a sheet inlined only once pays next to nothing.
        _texts = std::make_shared<ComposedTexts const>(std::move(texts));
        _cost = textsCost;
        return;
    }
    // The snapshots handed out stay as they are: the texts go into a copy.
    std::shared_ptr<ComposedTexts> grown;
    size_t cost = _cost;
    for (auto each = texts.begin(); each != texts.end() && cost < _budget;) {
        auto const next = std::next(each);
        ComposedKey const& key = each->first;
        size_t const more = composedCost(key.text, each->second);
        if (more <= _budget - cost && !(_texts && _texts->contains(ComposedProbe{key.text, key.hash}))) {
            if (!grown) grown = _texts ? std::make_shared<ComposedTexts>(*_texts) : std::make_shared<ComposedTexts>();
            if (grown->insert(texts.extract(each)).inserted) cost += more;
        }
        each = next;
    }
    if (!grown) return;
    _texts = std::move(grown);
    _cost = cost;
}

} // namespace Quillmere::CSS::Internal
