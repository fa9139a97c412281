#pragma once

#include "filter/internal.h"

#include <cstddef>

// A pair of line sizes: a number of bytes and a number of characters, where
// a character is counted at every byte below 0x80 or at or above 0xC0, so
// the continuation bytes of a UTF-8 sequence add nothing.
//
// Serves both as the limits of a capability set (the longest line in bytes
// and the fold width in characters) and as a position in the current output
// line. A plain value: intentionally copyable.

namespace Quillmere::Filter {

class BufferSize {
public:
    BufferSize() = default;
    BufferSize(size_t bytes, size_t chars) : bytes(bytes), chars(chars) {}
    BufferSize(BufferSize const&) = default;
    BufferSize& operator=(BufferSize const&) = default;
    virtual ~BufferSize() = default;

    // Adds the bytes and the characters of a run of text.
    void add(char const* data, size_t size)
    {
        bytes += size;
        chars += Internal::countChars(data, size);
    }

    bool operator==(BufferSize const& other) const { return bytes == other.bytes && chars == other.chars; }

    size_t bytes = 0;
    size_t chars = 0;
};

} // namespace Quillmere::Filter
