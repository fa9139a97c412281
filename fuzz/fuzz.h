#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets share: the entry point's declaration, a check that
// aborts (so that libFuzzer keeps the input and the replay test fails), a
// reader that takes choices from the front of an input, and the cutting of
// a text into pieces that depend only on the input.

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);

// Aborts with the failed condition when a property does not hold.
#define FUZZ_CHECK(condition)                                                                                         \
    do {                                                                                                              \
        if (!(condition)) {                                                                                           \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (false)

namespace Fuzz {

// The bytes of a text in a heap block of exactly their size, so that a
// reader that runs past the end is caught by the address sanitizer.
struct Range {
    explicit Range(std::string_view text) : bytes(std::make_unique<char[]>(text.size())), size(text.size())
    {
        text.copy(bytes.get(), text.size());
    }
    std::unique_ptr<char[]> bytes;
    size_t size;
    char const* data() const { return bytes.get(); }
};

// Reads choices off the front of the input; what is left is the text to
// work on. Past the end every choice is 0.
class Input {
public:
    Input(uint8_t const* data, size_t size) : _data(reinterpret_cast<char const*>(data)), _size(size) {}

    // One byte.
    uint8_t byte()
    {
        if (_size == 0) return 0;
        --_size;
        return static_cast<uint8_t>(*_data++);
    }

    // A number below `n` (0 when `n` is 0).
    size_t below(size_t n) { return n == 0 ? 0 : byte() % n; }

    // The bytes that are left, still inside the caller's block.
    std::string_view rest() const { return {_data, _size}; }

private:
    char const* _data;
    size_t _size;
};

// A small deterministic generator (xorshift) seeded from the text, for
// choices that must not cost input bytes.
class Random {
public:
    explicit Random(std::string_view seed) : _state(0x9E3779B97F4A7C15ull)
    {
        for (unsigned char c : seed) _state = (_state ^ c) * 0x100000001B3ull;
        if (_state == 0) _state = 1;
    }
    uint64_t next()
    {
        _state ^= _state << 13;
        _state ^= _state >> 7;
        _state ^= _state << 17;
        return _state;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

private:
    uint64_t _state;
};

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
inline bool validUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        auto const c = static_cast<unsigned char>(text[i]);
        size_t const length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        if (length > 2) {
            auto const next = static_cast<unsigned char>(text[i + 1]);
            if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) || (c == 0xF0 && next < 0x90) ||
                (c == 0xF4 && next > 0x8F)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// `text` cut into pieces of 1 to `longest` bytes, the sizes drawn from
// `random`; an empty piece now and then when `empty` is set.
inline std::vector<std::string_view> cut(std::string_view text, Random& random, size_t longest = 7, bool empty = false)
{
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < text.size();) {
        size_t const length = std::min(1 + random.below(longest), text.size() - at);
        pieces.push_back(text.substr(at, length));
        if (empty && random.below(4) == 0) pieces.push_back(text.substr(at + length, 0));
        at += length;
    }
    return pieces;
}

} // namespace Fuzz
