#pragma once

#include <cstddef>
#include <string>

// A text kept in lower case: names of elements, classes and attributes.
//
// Only ASCII letters are lowered; every other byte is kept. Intentionally
// copyable and movable, like the std::string it is.

namespace Quillmere::CSS {

class Lowercase : public std::string {
public:
    Lowercase() = default;

    // Appends `length` bytes of `text`, ASCII letters lowered, to the
    // present content (it does not replace it).
    void assign(char const* text, size_t length);
};

} // namespace Quillmere::CSS
