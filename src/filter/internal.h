#pragma once

#include "toolbox/blockbytes.h"
#include "toolbox/wordbytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
// `x`.
inline size_t continuations(uint64_t x)
{
    return Toolbox::WordBytes::count(Toolbox::WordBytes::continuationBytes(x));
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
    if (size >= 16) {
        skipped = Toolbox::BlockBytes::countBetween(data, size / 16, 0x80, 0xBF);
        i = size / 16 * 16;
    }
    size_t rest = size - i;
    char const* tail = data + i;
    if (rest >= 8) {
        skipped += continuations(Toolbox::WordBytes::load(tail));
        if (rest > 8) {
            // A second load of 8 that overlaps the first by 16 - rest bytes,
            // which are masked off so that they are counted once.
            uint64_t last = Toolbox::WordBytes::load(tail + rest - 8) & (~uint64_t(0) << (8 * (16 - rest)));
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
    namespace Blocks = Toolbox::BlockBytes;
    for (; end >= 16; end -= 16) {
        Blocks::Block const block = Blocks::load(data + end - 16);
        unsigned const mask =
            Blocks::mask(Blocks::bytesOf(block, '\r') | Blocks::bytesOf(block, '\n') | Blocks::bytesOf(block, 0));
        if (mask != 0) return end - 16 + static_cast<size_t>(32 - __builtin_clz(mask));
    }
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
        if (_count == 0) return end;
        if (_count <= Listed) {
            for (; end - begin >= 16; begin += 16) {
                unsigned mask = matches(begin);
                if (mask != 0) return begin + __builtin_ctz(mask);
            }
        }
        while (begin != end && !contains(*begin)) ++begin;
        return begin;
    }

    // The first byte in [begin, end) that is not a member, or end.
    char const* skip(char const* begin, char const* end) const
    {
        if (_count == 0) return begin;
        if (_count <= Listed) {
            for (; end - begin >= 16; begin += 16) {
                unsigned mask = ~matches(begin) & 0xFFFFu;
                if (mask != 0) return begin + __builtin_ctz(mask);
            }
        }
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
        if (_count < Listed) _splats[_count] = Toolbox::BlockBytes::splat(static_cast<unsigned char>(c));
        ++_count;
    }

    // One bit for each of the 16 bytes at `at` that is a member.
    unsigned matches(char const* at) const
    {
        namespace Blocks = Toolbox::BlockBytes;
        Blocks::Block const block = Blocks::load(at);
        Blocks::Block found = Blocks::bytesOf(block, _splats[0]);
        for (size_t i = 1; i < _count; ++i) found = found | Blocks::bytesOf(block, _splats[i]);
        return Blocks::mask(found);
    }

    // Each listed member in all 16 places.
    Toolbox::BlockBytes::Block _splats[Listed];

    std::array<bool, 256> _member{};
    size_t _count = 0;
};

} // namespace Quillmere::Filter::Internal
