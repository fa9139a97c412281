#pragma once

#include "css/declarations.h"
#include "css/scanner.h"
#include "xml/functions.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The winning declaration of each property for one element, and the writing
// of the result into the element's "style" attribute. Used by Element and by
// Stylesheet::inlinize, which reuses one Cascade for every element.
//
// Declarations are offered with a weight (the specificity of the rule's best
// selector for the element). An offered declaration loses to the one held
// for its property when the held one is important and the offered one is
// not, or when both have the same importance and the offered weight is
// lower; an equal weight wins, so the later of two equal rules wins. A
// longhand ("padding-left") is also tested against a held shorthand
// ("padding") and dropped when it loses to it.
//
// The entries point at the offered declarations and their names: they must
// stay alive until write() or clear(). Thread safety: one thread. Intentionally
// movable, not copyable.

namespace Quillmere::CSS::Internal {

class Cascade {
public:
    // One declaration ready to be offered: its property, the shorthand that
    // property belongs to (empty for none) and the declaration.
    struct Offer {
        std::string_view name;
        std::string_view base;
        Declaration const* declaration;
    };

    // Appends the declarations of `declarations` in name order to `out`.
    static void flatten(Declarations const& declarations, std::vector<Offer>& out);

    Cascade() = default;
    Cascade(Cascade const&) = delete;
    Cascade& operator=(Cascade const&) = delete;
    Cascade(Cascade&&) = default;
    Cascade& operator=(Cascade&&) = default;

    // Forgets every entry (keeps the memory for the next element).
    void clear() { _entries.clear(); }

    // True when no declaration is held.
    bool empty() const { return _entries.empty(); }

    // Offers every declaration of `declarations` in name order with `weight`.
    void apply(Declarations const& declarations, uint32_t weight);

    // Offers the flattened declarations of one rule with `weight`.
    void apply(std::span<Offer const> offers, uint32_t weight);

    // Merges the element's own "style" attribute and writes the result into
    // it: every property in byte order of the names as name, ":", value,
    // "!important" when marked, and ";". The element's own declarations win
    // over the held ones unless a held one is important and its own is not;
    // its own "padding" or "margin" also removes the held longhands of that
    // property unless they are important and its own is not. Does nothing
    // when no declaration is held. Afterwards (also after an exception) no
    // entry is held. `buffer` is scratch space. Throws what the scanner
    // throws.
    void write(xmlNode* node, std::string& buffer);

private:
    struct Entry {
        std::string_view name;
        uint32_t weight;
        Declaration const* declaration;
    };

    std::vector<Entry>::iterator find(std::string_view name);
    void offer(Offer const& offer, uint32_t weight);

    std::vector<Entry> _entries; // sorted by name
    std::unique_ptr<Scanner> _scanner; // for the elements' own styles, made on first use
};

} // namespace Quillmere::CSS::Internal
