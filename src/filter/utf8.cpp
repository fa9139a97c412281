#include "filter/utf8.h"

#include "toolbox/wordbytes.h"

#include <cstdint>

namespace Quillmere::Filter {

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char Replacement[] = "\xEF\xBF\xBD";

// How many of the `size` bytes at `bytes` (at least 1) are a well-formed
// sequence or the start of one, and in `length` the length of the whole
// sequence their lead byte begins (0 for a byte that begins none).
size_t valid(unsigned char const* bytes, size_t size, size_t& length)
{
    unsigned char const lead = bytes[0];
    // The range of the second byte, which rules out overlong forms,
    // surrogates and what lies beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        length = 1;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        length = 0;
        return 0;
    }
    if (size < 2 || bytes[1] < low || bytes[1] > high) return 1;
    size_t k = 2;
    while (k < length && k < size && (bytes[k] & 0xC0) == 0x80) ++k;
    return k;
}

} // namespace

size_t Utf8::sequence(char const* data, size_t size)
{
    size_t length = 0;
    size_t const taken = valid(reinterpret_cast<unsigned char const*>(data), size, length);
    return taken == length ? length : 0;
}

size_t Utf8::subpart(char const* data, size_t size)
{
    size_t length = 0;
    size_t const taken = valid(reinterpret_cast<unsigned char const*>(data), size, length);
    return taken == 0 ? 1 : taken;
}

bool Utf8::wellFormed(char const* data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        // Most header text is ASCII: eight bytes at a time while no top bit
        // is set.
        if (i + 8 <= size && Toolbox::WordBytes::highBytes(Toolbox::WordBytes::load(data + i)) == 0) {
            i += 8;
            continue;
        }
        size_t const length = sequence(data + i, size - i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string Utf8::repaired(char const* data, size_t size)
{
    std::string text;
    text.reserve(size);
    // The start of the bytes that are copied as they are.
    size_t run = 0;
    size_t i = 0;
    while (i < size) {
        if (i + 8 <= size && Toolbox::WordBytes::highBytes(Toolbox::WordBytes::load(data + i)) == 0) {
            i += 8;
            continue;
        }
        size_t const length = sequence(data + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        text.append(data + run, i - run);
        text.append(Replacement, 3);
        i += subpart(data + i, size - i);
        run = i;
    }
    text.append(data + run, size - run);
    return text;
}

} // namespace Quillmere::Filter
