#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Eight bytes at a time: tests on every byte of a 64-bit word at once, for
// scanners that pass over long runs of bytes that need no look (plain ASCII
// text, say) and stop at the first word that holds one that does.
//
// Each test answers a mask with the high bit (0x80) of a byte's place set
// where that byte matches, and is nonzero exactly when one does. The lowest
// place set is always a true match; places above it may be false ones (the
// borrow of a match runs into the byte above it), so a caller that wants to
// know which byte matched looks at the bytes from the lowest place on, and
// a caller that only asks "any?" compares with zero. Byte order does not
// matter for "any?", which is what the callers here ask.
//
// Stateless and constexpr; any thread may use it.

namespace Quillmere::Toolbox::WordBytes {

// A byte of 0x01 in every place, and one of 0x80.
constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// The eight bytes at `data`, in the machine's order, read without regard
// to alignment. REQUIRES: eight bytes are there.
inline uint64_t load(void const* data)
{
    uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// The bytes of `word` that are zero.
constexpr uint64_t zeroBytes(uint64_t word)
{
    return (word - ones) & ~word & highs;
}

// The bytes of `word` that are `byte`.
constexpr uint64_t bytesOf(uint64_t word, unsigned char byte)
{
    return zeroBytes(word ^ (ones * byte));
}

// The bytes of `word` below `limit`. REQUIRES: limit is at most 0x80.
constexpr uint64_t bytesBelow(uint64_t word, unsigned char limit)
{
    return (word - ones * limit) & ~word & highs;
}

// The bytes of `word` at 0x80 or above (beyond ASCII); every place exact.
constexpr uint64_t highBytes(uint64_t word)
{
    return word & highs;
}

// The bytes of `word` from 0x80 to 0xBF (UTF-8's continuation bytes: the
// top bit set, the next clear); every place exact.
constexpr uint64_t continuationBytes(uint64_t word)
{
    return word & ~(word << 1) & highs;
}

// The number of places set in `mask`. REQUIRES: every place of it is exact
// (highBytes, continuationBytes).
constexpr size_t count(uint64_t mask)
{
    // Each byte 0 or 1; the product sums them into the top byte.
    return static_cast<size_t>(((mask >> 7) * ones) >> 56);
}

// The first place from `at` on among the `size` bytes at `data` whose byte
// is a blank, a control or NUL (below 0x21; a byte above 0x7F is not), or
// `size`: eight bytes at a time while eight are there. The run it passes
// over is what header fields hold between their white space.
inline size_t printableEnd(char const* data, size_t at, size_t size)
{
    while (at + 8 <= size && bytesBelow(load(data + at), 0x21) == 0) at += 8;
    while (at < size && static_cast<unsigned char>(data[at]) > ' ') ++at;
    return at;
}

} // namespace Quillmere::Toolbox::WordBytes
