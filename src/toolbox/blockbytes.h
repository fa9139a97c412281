#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Sixteen bytes at a time: tests on every byte of a 16-byte block at once,
// for scanners that pass over long runs of bytes that need no look and stop
// at the first block that holds one that does. The eight-byte word of
// Toolbox::WordBytes does the same where a block is too long.
//
// A test answers a block of its own, "lanes": a byte whose top bit (0x80)
// is set where the byte it tested matches and clear where it does not (the
// other bits say nothing). Lanes combine with |, & and andNot, and mask()
// packs them into an int, bit i for byte i, so that the first match is the
// mask's lowest bit (__builtin_ctz) and the last its highest. Unlike the
// word tests, every place of a mask is exact.
//
// Two bodies do the same: Sse2, the SSE2 instructions every x86-64 has,
// and Portable, plain C++ for any other machine. Both are built wherever
// they can be (Sse2 only where the compiler offers SSE2) so that they can
// be checked against each other; the names of BlockBytes itself are those
// of Sse2 where there is SSE2, unless GLIMMERANT_PORTABLE_BLOCKS is defined,
// and those of Portable elsewhere.
//
// Loads and stores take any alignment and REQUIRE sixteen bytes to be
// there. Stateless; any thread may use it.

namespace Quillmere::Toolbox::BlockBytes {

namespace Portable {

// Sixteen bytes, or the lanes of a test. Intentionally copyable.
struct Block {
    unsigned char byte[16];
};

inline Block load(void const* data)
{
    Block block;
    std::memcpy(block.byte, data, sizeof block.byte);
    return block;
}

inline void store(void* to, Block const& block)
{
    std::memcpy(to, block.byte, sizeof block.byte);
}

// `byte` in every place.
inline Block splat(unsigned char byte)
{
    Block block;
    std::memset(block.byte, byte, sizeof block.byte);
    return block;
}

// Lanes set where `test(byte, place)` holds for the byte of `block` at that
// place.
template <typename Test>
inline Block lanesWhere(Block const& block, Test test)
{
    Block lanes;
    for (size_t i = 0; i < 16; ++i) lanes.byte[i] = test(unsigned{block.byte[i]}, i) ? 0xFF : 0x00;
    return lanes;
}

// The bytes of `block` that are `byte`.
inline Block bytesOf(Block const& block, unsigned char byte)
{
    return lanesWhere(block, [&](unsigned b, size_t) { return b == byte; });
}

// The bytes of `block` that are those of `splat` at the same place (a
// splat() made once for a loop).
inline Block bytesOf(Block const& block, Block const& splat)
{
    return lanesWhere(block, [&](unsigned b, size_t i) { return b == splat.byte[i]; });
}

// The bytes of `block` that are `byte` once the bits `ignored` are set in
// them: two or more bytes with one test. REQUIRES: `byte` has those bits.
inline Block bytesOfIgnoring(Block const& block, unsigned char byte, unsigned char ignored)
{
    return lanesWhere(block, [&](unsigned b, size_t) { return (b | ignored) == byte; });
}

// The bytes of `block` below `limit`. REQUIRES: limit is above 0.
inline Block bytesBelow(Block const& block, unsigned char limit)
{
    return lanesWhere(block, [&](unsigned b, size_t) { return b < limit; });
}

// The bytes of `block` from `low` to `high`. REQUIRES: low <= high and
// the two are not 0x00 and 0xFF (every byte).
inline Block bytesBetween(Block const& block, unsigned char low, unsigned char high)
{
    return lanesWhere(block, [&](unsigned b, size_t) { return b >= low && b <= high; });
}

// The bytes of `block` below `low` or above `high`. REQUIRES: low <= high.
inline Block bytesOutside(Block const& block, unsigned char low, unsigned char high)
{
    return lanesWhere(block, [&](unsigned b, size_t) { return b < low || b > high; });
}

inline Block operator|(Block const& a, Block const& b)
{
    Block both;
    for (size_t i = 0; i < 16; ++i) both.byte[i] = a.byte[i] | b.byte[i];
    return both;
}

inline Block operator&(Block const& a, Block const& b)
{
    Block both;
    for (size_t i = 0; i < 16; ++i) both.byte[i] = a.byte[i] & b.byte[i];
    return both;
}

// The lanes of `a` that are not lanes of `b`.
inline Block andNot(Block const& a, Block const& b)
{
    Block rest;
    for (size_t i = 0; i < 16; ++i) rest.byte[i] = a.byte[i] & static_cast<unsigned char>(~b.byte[i]);
    return rest;
}

// Bit i set where lane i is.
inline unsigned mask(Block const& lanes)
{
    unsigned bits = 0;
    for (size_t i = 0; i < 16; ++i) bits |= static_cast<unsigned>(lanes.byte[i] >> 7) << i;
    return bits;
}

// The number of bytes from `low` to `high` among the 16 * `blocks` bytes at
// `data`. REQUIRES: as bytesBetween.
inline size_t countBetween(char const* data, size_t blocks, unsigned char low, unsigned char high)
{
    size_t count = 0;
    for (size_t i = 0; i < 16 * blocks; ++i) {
        auto const b = static_cast<unsigned char>(data[i]);
        count += b >= low && b <= high ? 1 : 0;
    }
    return count;
}

} // namespace Portable

#if defined(__SSE2__)
namespace Sse2 {

// The same names as Portable, each a few instructions. Comparisons of
// unsigned bytes are made with the unsigned minimum and maximum, and ranges
// with one signed comparison after a shift that puts the range's low end at
// -128.

struct Block {
    __m128i lanes;
};

inline Block load(void const* data)
{
    return {_mm_loadu_si128(static_cast<__m128i const*>(data))};
}

inline void store(void* to, Block const& block)
{
    _mm_storeu_si128(static_cast<__m128i*>(to), block.lanes);
}

inline Block splat(unsigned char byte)
{
    return {_mm_set1_epi8(static_cast<char>(byte))};
}

inline Block bytesOf(Block const& block, Block const& splat)
{
    return {_mm_cmpeq_epi8(block.lanes, splat.lanes)};
}

inline Block bytesOf(Block const& block, unsigned char byte)
{
    return bytesOf(block, splat(byte));
}

inline Block bytesOfIgnoring(Block const& block, unsigned char byte, unsigned char ignored)
{
    return bytesOf({_mm_or_si128(block.lanes, splat(ignored).lanes)}, byte);
}

inline Block bytesBelow(Block const& block, unsigned char limit)
{
    return {_mm_cmpeq_epi8(_mm_min_epu8(block.lanes, splat(static_cast<unsigned char>(limit - 1)).lanes), block.lanes)};
}

// The byte less `low`, as a signed byte less 128: the range becomes -128 to
// high - low - 128.
inline __m128i fromLow(Block const& block, unsigned char low)
{
    return _mm_add_epi8(block.lanes, splat(static_cast<unsigned char>(0x80 - low)).lanes);
}

inline Block bytesBetween(Block const& block, unsigned char low, unsigned char high)
{
    return {_mm_cmplt_epi8(fromLow(block, low), splat(static_cast<unsigned char>(high - low + 0x81)).lanes)};
}

inline Block bytesOutside(Block const& block, unsigned char low, unsigned char high)
{
    // Up to 0x7F the signed comparison needs no shift (the bytes above it
    // are below 0 then).
    if (high == 0x7F) return {_mm_cmplt_epi8(block.lanes, splat(low).lanes)};
    return {_mm_cmpgt_epi8(fromLow(block, low), splat(static_cast<unsigned char>(high - low + 0x80)).lanes)};
}

inline Block operator|(Block const& a, Block const& b)
{
    return {_mm_or_si128(a.lanes, b.lanes)};
}

inline Block operator&(Block const& a, Block const& b)
{
    return {_mm_and_si128(a.lanes, b.lanes)};
}

inline Block andNot(Block const& a, Block const& b)
{
    return {_mm_andnot_si128(b.lanes, a.lanes)};
}

inline unsigned mask(Block const& lanes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(lanes.lanes));
}

// A lane per byte counts its matches, 255 blocks at most, before the lanes
// are summed into the count.
inline size_t countBetween(char const* data, size_t blocks, unsigned char low, unsigned char high)
{
    __m128i const one = _mm_set1_epi8(1);
    size_t count = 0;
    while (blocks > 0) {
        size_t const run = blocks < 255 ? blocks : 255;
        __m128i lanes = _mm_setzero_si128();
        for (size_t k = 0; k < run; ++k, data += 16)
            lanes = _mm_add_epi8(lanes, _mm_and_si128(bytesBetween(load(data), low, high).lanes, one));
        __m128i const sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        blocks -= run;
    }
    return count;
}

} // namespace Sse2
#endif

#if defined(__SSE2__) && !defined(GLIMMERANT_PORTABLE_BLOCKS)
using namespace Sse2;
#else
using namespace Portable;
#endif

} // namespace Quillmere::Toolbox::BlockBytes
