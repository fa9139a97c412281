#pragma once

#include "filter/result.h"

#include <cstddef>

// A sink that keeps nothing and counts the bytes it receives: the size of
// the text a chain writes, found without a buffer for it (a message's
// header and delimiter lines, measured before the message is written).
// Not thread-safe.

namespace Quillmere::Filter {

class Count : public Result {
public:
    Count() = default;

    using Result::append;

    // Counts the bytes and returns `size`.
    size_t append(char const* data, size_t size, bool stable) override;

    // The number of bytes received so far.
    size_t size() const { return _size; }

private:
    size_t _size = 0;
};

} // namespace Quillmere::Filter
