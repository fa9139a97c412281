#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The escaper the answer's JSON was written with before its text was
// scanned 16 bytes at a time: eight bytes at a time, then byte by byte from
// the first byte to escape on. Kept as the reference that the escaper's
// tests compare with and its benchmark measures against.

namespace JsonTest {

inline void reference(std::string& out, std::string_view text)
{
    static char const hex[] = "0123456789abcdef";
    auto const special = [](uint64_t word) {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        constexpr uint64_t highs = 0x8080808080808080ULL;
        auto const zero = [](uint64_t x) { return (x - ones) & ~x & highs; };
        uint64_t const low = (word - ones * 0x20) & ~word & highs;
        return (low | zero(word ^ (ones * '"')) | zero(word ^ (ones * '/')) | zero(word ^ (ones * '\\'))) != 0;
    };
    out += '"';
    size_t plain = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at >= sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            if (!special(word)) {
                at += sizeof word;
                continue;
            }
        }
        unsigned char const c = static_cast<unsigned char>(text[at]);
        char const* escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '/': escape = "\\/"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        default:
            if (c >= 0x20) {
                ++at;
                continue;
            }
        }
        out.append(text.data() + plain, at - plain);
        plain = ++at;
        if (escape != nullptr) {
            out += escape;
        } else {
            char const unicode[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(unicode, sizeof unicode);
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

} // namespace JsonTest
