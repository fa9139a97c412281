#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Helpers shared by the stages of this library; not part of its interface.

namespace Quillmere::Filter::Internal {

// Reads `in` in blocks of 4096 bytes, handing each block to `take` (which
// returns a byte count), until the stream is no longer good. Nothing is read
// from a stream that is not good to begin with. Returns the sum of counts.
template <typename InputStream, typename Take>
size_t readStream(InputStream& in, Take&& take)
{
    size_t total = 0;
    if (!in.good()) return 0;
    char buffer[4096];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        auto got = in.gcount();
        if (got > 0) total += take(buffer, static_cast<size_t>(got));
    }
    return total;
}

// The number of UTF-8 continuation bytes (0x80 to 0xBF) among the bytes of
// `x`: a byte whose top bit is set and whose next bit is clear.
inline size_t continuations(uint64_t x)
{
    uint64_t marks = (x & ~(x << 1)) & 0x8080808080808080ull;
    // Each byte now holds 0 or 1; the multiplication sums them into the top
    // byte.
    return static_cast<size_t>(((marks >> 7) * 0x0101010101010101ull) >> 56);
}

inline uint64_t load64(char const* at)
{
    uint64_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
}

inline uint32_t load32(char const* at)
{
    uint32_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
}

// The number of characters in a run of UTF-8 bytes: every byte counts except
// the continuation bytes 0x80 to 0xBF. Malformed text is counted the same
// way, byte by byte, so the count is defined for any input. Words are short:
// the last bytes are counted with overlapping loads rather than a loop.
inline size_t countChars(char const* data, size_t size)
{
    size_t skipped = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // As signed bytes the continuation bytes are exactly those below -64.
    // Each block adds 1 to a byte lane per continuation byte; the lanes are
    // summed before they can overflow.
    __m128i const limit = _mm_set1_epi8(-64);
    __m128i const one = _mm_set1_epi8(1);
    while (i + 16 <= size) {
        __m128i lanes = _mm_setzero_si128();
        for (size_t blocks = 0; blocks < 255 && i + 16 <= size; ++blocks, i += 16) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
            lanes = _mm_add_epi8(lanes, _mm_and_si128(_mm_cmplt_epi8(block, limit), one));
        }
        __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        skipped += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i + 16 <= size; i += 8) skipped += continuations(load64(data + i));
    size_t rest = size - i;
    char const* tail = data + i;
    if (rest >= 8) {
        skipped += continuations(load64(tail));
        if (rest > 8) {
            // A second load of 8 that overlaps the first by 16 - rest bytes,
            // which are masked off so that they are counted once.
            uint64_t last = load64(tail + rest - 8) & (~uint64_t(0) << (8 * (16 - rest)));
            skipped += continuations(last);
        }
    } else if (rest >= 4) {
        uint64_t both = load32(tail) | (uint64_t(load32(tail + rest - 4)) << 32);
        // The overlap of 8 - rest bytes sits at the bottom of the second load.
        both &= ~(((uint64_t(1) << (8 * (8 - rest))) - 1) << 32);
        skipped += continuations(both);
    } else {
        for (size_t k = 0; k < rest; ++k) skipped += (static_cast<unsigned char>(tail[k]) & 0xC0) == 0x80;
    }
    return size - skipped;
}

// The position just after the last CR, LF or NUL byte of a run, or 0 when
// the run holds none.
inline size_t afterLastLineBreak(char const* data, size_t size)
{
    size_t end = size;
#if defined(__SSE2__)
    __m128i const cr = _mm_set1_epi8('\r');
    __m128i const lf = _mm_set1_epi8('\n');
    __m128i const nul = _mm_setzero_si128();
    for (; end >= 16; end -= 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + end - 16));
        __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)),
                                     _mm_cmpeq_epi8(block, nul));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (mask != 0) return end - 16 + static_cast<size_t>(32 - __builtin_clz(mask));
    }
#endif
    for (; end > 0; --end) {
        char c = data[end - 1];
        if (c == '\r' || c == '\n' || c == '\0') return end;
    }
    return 0;
}

// A set of bytes with constant-time membership, and a search for members
// that looks at 16 bytes at a time when the set is small.
class ByteSet {
public:
    // The bytes of a NUL-terminated text; the NUL byte itself is a member
    // too when `withNul` is true. A null text is the empty set.
    ByteSet(char const* set, bool withNul)
    {
        if (set != nullptr) {
            for (; *set != '\0'; ++set) add(*set);
        }
        if (withNul) add('\0');
    }

    // The bytes of `set` (a NUL byte only when the string holds one).
    explicit ByteSet(std::string const& set)
    {
        for (char c : set) add(c);
    }

    bool contains(char c) const { return _member[static_cast<unsigned char>(c)]; }

    // The first byte in [begin, end) that is a member, or end.
    char const* find(char const* begin, char const* end) const
    {
#if defined(__SSE2__)
        if (_count <= Listed) {
            for (; end - begin >= 16; begin += 16) {
                unsigned mask = matches(begin);
                if (mask != 0) return begin + __builtin_ctz(mask);
            }
        }
#endif
        while (begin != end && !contains(*begin)) ++begin;
        return begin;
    }

    // The first byte in [begin, end) that is not a member, or end.
    char const* skip(char const* begin, char const* end) const
    {
#if defined(__SSE2__)
        if (_count <= Listed) {
            for (; end - begin >= 16; begin += 16) {
                unsigned mask = ~matches(begin) & 0xFFFFu;
                if (mask != 0) return begin + __builtin_ctz(mask);
            }
        }
#endif
        while (begin != end && contains(*begin)) ++begin;
        return begin;
    }

private:
    // Sets of up to this many members are searched 16 bytes at a time.
    static constexpr size_t Listed = 6;

    // Makes `c` a member (once), listed while there are few. Stages make
    // their sets for every field of a header: this is done per byte of the
    // set, not per byte value.
    void add(char c)
    {
        bool& member = _member[static_cast<unsigned char>(c)];
        if (member) return;
        member = true;
#if defined(__SSE2__)
        if (_count < Listed) _splats[_count] = _mm_set1_epi8(c);
#endif
        ++_count;
    }

#if defined(__SSE2__)
    // One bit for each of the 16 bytes at `at` that is a member.
    unsigned matches(char const* at) const
    {
        __m128i block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
        __m128i found = _mm_setzero_si128();
        for (size_t i = 0; i < _count; ++i) found = _mm_or_si128(found, _mm_cmpeq_epi8(block, _splats[i]));
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    }

    // Each listed member in all 16 lanes.
    __m128i _splats[Listed];
#endif

    std::array<bool, 256> _member{};
    size_t _count = 0;
};

} // namespace Quillmere::Filter::Internal
