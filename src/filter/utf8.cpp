#include "filter/utf8.h"

#include "filter/charset.h"
#include "filter/internal.h"
#include "filter/string.h"

#include <cstdint>

namespace Quillmere::Filter {

size_t Utf8::sequence(char const* data, size_t size)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(data);
    unsigned char const lead = bytes[0];
    if (lead < 0x80) return 1;
    // The length and the range of the second byte, which rules out overlong
    // forms, surrogates and what lies beyond U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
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
        return 0;
    }
    if (size < length || bytes[1] < low || bytes[1] > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((bytes[k] & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool Utf8::wellFormed(char const* data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        // Most header text is ASCII: eight bytes at a time while no top bit
        // is set.
        if (i + 8 <= size && (Internal::load64(data + i) & 0x8080808080808080ull) == 0) {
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
    {
        String sink(&text);
        // Destroyed first: a character still held back is written as U+FFFD.
        Charset charset(&sink, "utf-8", "utf-8");
        charset.append(data, size, false);
    }
    return text;
}

} // namespace Quillmere::Filter
