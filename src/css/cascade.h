#pragma once

#include "css/declarations.h"
#include "css/scanner.h"
#include "css/shorthand.h"
#include "xml/functions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The winning declaration of each property for one element, and the writing
// of the result into the element's "style" attribute. Used by Element and by
// Stylesheet::inlinize, which reuses one Cascade for every element.
//
// Declarations are offered with a weight (the specificity of the rule's best
// selector for the element), the declarations of one block in the order
// written. An offered declaration loses to a held one when the held one is
// important and the offered one is not, or when both have the same
// importance and the offered weight is lower; an equal weight wins, so the
// later of two equal rules wins. The element's own "style" attribute comes
// last and wins over every held declaration of the same importance.
//
// The contest is held per longhand: a shorthand (see Shorthand) competes for
// each longhand it sets, so it can win some and lose others, and a
// declaration that wins none is dropped. The text written keeps one form,
// every property in byte order of the names, and yet gives every longhand
// the value of its winner as a mail reader applies the text (later text
// wins among the same importance): a shorthand that wins displaces the
// longhands it beat, and "border-color", "border-style" or "border-width",
// whose names sort after some of their own longhands, is written as its
// sides when, written whole, it would land on the wrong side of another
// declaration that shares a side with it (unless var() hides the sides).
//
// The elements' own "style" texts are read once per Cascade: the parse of
// each distinct text (compared byte for byte) is kept and offered, read
// only, to every later element that carries the same text, until the
// Cascade is destroyed. Blocks of a document repeat a few texts on hundreds
// of elements. Once the kept parses reach an estimated `ownStyleBudget`
// bytes, further new texts are read for their element alone, so a document
// of distinct styles keeps about that much at most.
//
// An inlining run goes further when it hands the rules of an element to
// write() at once: the text written for an element depends only on the
// rules that select it (each with its weight, in sheet order) and on its
// own "style" text, and the elements of a laid-out document share a few
// dozen such pairs among thousands of elements. That write() keeps the
// text it writes for each distinct pair and writes it again, without
// offering or sorting anything, for every later element of the same pair;
// the text is the one the contest would write. Once the kept texts reach
// an estimated `composedBudget` bytes, further new pairs are composed for
// their element alone.
//
// The same pairs come back in every run over the same filed rules, so the
// texts can outlive the run in a Store kept with the rules' offers: a
// Cascade attached to one looks each pair up in what the store held when it
// was attached (a snapshot, read without locking) before its own texts, and
// hands the texts it composed to the store at the end of its run, which
// keeps them while its own budget lasts.
//
// The entries point at the offered declarations and their names: they must
// stay alive until write() or clear(). The texts kept by write() are
// found by the addresses of the rules' offers: those must stay where they
// are, unchanged, while the Cascade lives, and while the Store it is
// attached to lives. Thread safety: one thread; a Cascade (with the parses
// and texts it keeps) serves one inlining run. A Store serves any number of
// threads at once.
// Intentionally movable, not copyable.

namespace Quillmere::CSS::Internal {

class Cascade {
public:
    // One declaration ready to be offered: its property, the shorthand that
    // property is (null for none), the property's number as a longhand of
    // some shorthand (-1 for none; see Shorthand) and the declaration.
    struct Offer {
        std::string_view name;
        Shorthand const* shorthand;
        int longhand;
        Declaration const* declaration;
    };

    // Appends the declarations of `declarations` in the order written to
    // `out`.
    static void flatten(Declarations const& declarations, std::vector<Offer>& out);

    // The flattened declarations of one rule that selects an element, and
    // the weight it selects it with.
    struct Applied {
        std::span<Offer const> offers;
        uint32_t weight;
    };

    // What the kept parses of own styles may take by default, estimated.
    static constexpr size_t defaultOwnStyleBudget = size_t{4} << 20;

    // What the texts kept by write() may take by default, estimated.
    static constexpr size_t defaultComposedBudget = size_t{4} << 20;

    // An empty cascade that keeps own-style parses up to an estimated
    // `ownStyleBudget` bytes and composed texts up to `composedBudget`
    // bytes (0: keeps none).
    explicit Cascade(size_t ownStyleBudget = defaultOwnStyleBudget, size_t composedBudget = defaultComposedBudget)
        : _ownStyleBudget(ownStyleBudget), _composedBudget(composedBudget)
    {
    }
    Cascade(Cascade const&) = delete;
    Cascade& operator=(Cascade const&) = delete;
    Cascade(Cascade&&) = default;
    Cascade& operator=(Cascade&&) = default;

    // Forgets every entry (keeps the memory for the next element).
    void clear();

    // True when no declaration is held.
    bool empty() const { return _entries.empty(); }

    // Offers every declaration of `declarations` in the order written with
    // `weight`.
    void apply(Declarations const& declarations, uint32_t weight);

    // Offers the flattened declarations of one rule with `weight`.
    void apply(std::span<Offer const> offers, uint32_t weight);

    // Offers the element's own "style" attribute and writes the result into
    // it: every property in byte order of the names as name, ":", value,
    // "!important" when marked, and ";". Does nothing when no declaration is
    // held. Afterwards (also after an exception) no entry is held. `buffer`
    // is scratch space. Throws what the scanner throws (nothing is kept of
    // a text whose reading failed).
    void write(xmlNode* node, std::string& buffer);

    // Writes what apply() of each of `rules` in turn and then write() would
    // write into `node`: the text kept for the same rules and own style when
    // there is one, else the text composed now (kept while the budget
    // lasts). Declarations held before the call are offered first, and the
    // text of such an element is neither looked up nor kept. Throws what
    // write() throws (nothing is kept then). REQUIRES: every offer span of
    // `rules` stays at its address, unchanged, while the Cascade lives.
    void write(xmlNode* node, std::span<Applied const> rules, std::string& buffer);

    // Texts composed by earlier runs over the same offers (see below).
    class Store;

    // Looks the texts of later write() calls up in what `store` holds now
    // as well. REQUIRES: the offers that the rules given to write() point
    // at are those the store was made for, at the same addresses and
    // unchanged, for as long as the store lives.
    void attach(Store& store);

    // Hands the texts composed since attach() to the store attached, which
    // keeps those it has room for. Call at the end of a run that went
    // through: every text kept is then the one its pair writes.
    void handOver();

private:
    // One offered declaration that won at least one longhand.
    struct Entry {
        std::string_view name;
        Shorthand const* shorthand;
        Declaration const* declaration;
        uint32_t weight;
        bool own;      // from the element's own "style" attribute
        uint32_t wins; // longhands it holds now; 0 once beaten on all
        bool split;    // written as its sides (see compose)
    };

    // The entry that holds a property that no shorthand sets.
    struct Winner {
        std::string_view name;
        uint32_t entry;
    };

    // The entry that holds one of the longhands that shorthands set, valid
    // while `stamp` is the cascade's: clear() only moves the stamp on.
    struct Slot {
        uint32_t stamp = 0;
        uint32_t entry = 0;
    };

    // An element's own style as read once: its declarations and, pointing
    // into them, their offers in the order written. Never changed once
    // read; nodes of the map below stay where they are.
    struct OwnStyle {
        Declarations declarations;
        std::vector<Offer> offers;
    };

    // Looks texts up without copying them into a key.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    // The key of a composed text with its hash, worked out once per lookup:
    // walking a bucket then compares the stored hashes of the keys it
    // passes, and their bytes only where the hashes agree, instead of
    // hashing each long key again.
    struct ComposedKey {
        std::string text;
        size_t hash;
    };
    struct ComposedProbe {
        std::string_view text;
        size_t hash;
    };
    struct ComposedHash {
        using is_transparent = void;
        size_t operator()(ComposedKey const& key) const noexcept { return key.hash; }
        size_t operator()(ComposedProbe const& key) const noexcept { return key.hash; }
    };
    struct ComposedEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(A const& a, B const& b) const noexcept
        {
            return a.hash == b.hash && std::string_view(a.text) == std::string_view(b.text);
        }
    };

    // One property of the text to write.
    struct Item {
        uint64_t prefix; // of the name, for sorting
        std::string_view name;
        std::string_view value;
        bool important;
    };

    // Gives the longhand whose entry is `holder` to the offered declaration
    // (the next entry) unless it loses; true when it won.
    bool contest(uint32_t& holder, Declaration const& offered, uint32_t weight, bool own);
    void offer(Offer const& offer, uint32_t weight, bool own);
    void offerInOrder(Declarations const& declarations, uint32_t weight, bool own);
    // Offers the element's own style `text` and writes the result into
    // `node` (see write()); true when it wrote. `text` may view `buffer`.
    bool writeWith(xmlNode* node, std::string_view text, std::string& buffer);
    void compose(std::string& buffer);
    // The kept parse of `text`, read now when it is new; null when the
    // budget is spent and `text` was not kept before.
    OwnStyle const* ownStyle(std::string_view text);

    std::vector<Entry> _entries;  // in the order offered, those that won something
    std::vector<Winner> _winners; // sorted by name
    std::array<Slot, Shorthand::longhands> _slots{};
    uint32_t _stamp = 1;
    std::vector<Offer> _order;    // scratch: one block's declarations in order
    std::vector<Item> _items;     // scratch: the text to write
    std::unique_ptr<Scanner> _scanner; // for the elements' own styles, made on first use
    std::unordered_map<std::string, OwnStyle, TextHash, std::equal_to<>> _ownStyles; // by exact text
    size_t _ownStyleCost = 0; // estimated bytes the kept parses take
    size_t _ownStyleBudget;
    // The texts written for the rules of an element and its own style, by
    // both (see the key's layout in the source).
    using ComposedTexts = std::unordered_map<ComposedKey, std::string, ComposedHash, ComposedEqual>;
    ComposedTexts _composed;
    Store* _store = nullptr;                       // the one attached, if any
    std::shared_ptr<ComposedTexts const> _earlier; // what it held then
    std::string _key;          // scratch: the key of the element being written
    size_t _composedCost = 0;  // estimated bytes the kept texts take
    size_t _composedBudget;
};

// The texts that Cascades attached to it composed in earlier runs, by the
// same keys, kept up to an estimated budget of their own (further texts are
// simply not kept). Made for the offers of one filing of a sheet's rules
// and dropped with it: the keys name offers by their addresses. Runs read
// a snapshot; a hand-over with new texts makes the next snapshot, a copy
// with them added, under the lock. Neither copyable nor movable.
class Cascade::Store {
public:
    // What the kept texts may take by default, estimated.
    static constexpr size_t defaultBudget = size_t{1} << 20;

    explicit Store(size_t budget = defaultBudget) : _budget(budget) {}
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;

    // The number of texts kept.
    size_t size() const;

private:
    friend class Cascade;

    std::shared_ptr<ComposedTexts const> snapshot() const;
    // Keeps those of `texts` (which take an estimated `textsCost` bytes)
    // that are new and that it has room for, taking them out of `texts`.
    void add(ComposedTexts& texts, size_t textsCost);

    mutable std::mutex _lock;
    std::shared_ptr<ComposedTexts const> _texts; // null while empty
    size_t _cost = 0;                            // estimated bytes they take
    size_t _budget;
};

} // namespace Quillmere::CSS::Internal
