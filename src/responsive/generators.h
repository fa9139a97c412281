#pragma once

#include "event/failure.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The generators one conversion prepared (of the top-level elements, or of
// the attachments and embedded items), in the order the preparations gave
// them; never a null entry. Every conversion prepares and asks for parts
// through the two operations below, so that a failing element or item is a
// problem of the conversion in the same way everywhere, and the others go
// on.
//
// Ownership: shares the generators, which live until the conversion ends.
// One conversion, one thread. Intentionally copyable (copies share).

namespace Quillmere::Responsive {

class Generator;
class MIME;
class Resources;

class Generators {
public:
    // Takes the text of a problem.
    using Problem = std::function<void(std::string)>;

    Generators() = default;
    Generators(Generators const&) = default;
    Generators& operator=(Generators const&) = default;
    virtual ~Generators() = default;

    // Prepares `item` (an element, attachment or embedded item) through
    // `resources` with the output flags and appends the generator it gives,
    // if any. What the preparation throws goes to `problem` as its text
    // ("unknown exception" for anything that is no std::exception).
    template <typename Item>
    void prepare(Item const& item, Resources* resources, unsigned flags, Problem const& problem)
    {
        try {
            std::shared_ptr<Generator const> generator = item.prepare(resources, flags);
            if (generator) items.push_back(std::move(generator));
        } catch (...) {
            problem(Event::currentExceptionText());
        }
    }

    // Adds to `message` the MIME parts of every generator enabled under the
    // output flags, in order. What one throws goes to `problem`, and the
    // others still add theirs.
    void parts(MIME& message, unsigned flags, Problem const& problem) const;

    // The generators in order.
    std::vector<std::shared_ptr<Generator const>> items;
};

} // namespace Quillmere::Responsive
