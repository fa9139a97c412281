#pragma once

#include <memory>
#include <vector>

// The generators one conversion prepared (of the top-level elements, or of
// the attachments and embedded items), in the order the preparations gave
// them; never a null entry.
//
// Ownership: shares the generators, which live until the conversion ends.
// One conversion, one thread. Intentionally copyable (copies share).

namespace Quillmere::Responsive {

class Generator;

class Generators {
public:
    Generators() = default;
    Generators(Generators const&) = default;
    Generators& operator=(Generators const&) = default;
    virtual ~Generators() = default;

    // The generators in order.
    std::vector<std::shared_ptr<Generator const>> items;
};

} // namespace Quillmere::Responsive
