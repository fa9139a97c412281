#include "json/escape.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace Quillmere::JSON {

namespace {

// The escape of each byte: its text and length, length 0 for a byte that
// stands for itself.
struct Escape {
    char text[6];
    unsigned char size;
};

constexpr std::array<Escape, 256> escapes = [] {
    std::array<Escape, 256> table{};
    char const hex[] = "0123456789abcdef";
    for (unsigned c = 0; c < 0x20; ++c) table[c] = Escape{{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]}, 6};
    auto const letter = [&table](unsigned char c, char name) { table[c] = Escape{{'\\', name}, 2}; };
    letter('\b', 'b');
    letter('\t', 't');
    letter('\n', 'n');
    letter('\f', 'f');
    letter('\r', 'r');
    letter('"', '"');
    letter('\\', '\\');
    letter('/', '/');
    return table;
}();

// The bits of the bytes among the 16 at `at` that need an escape: controls
// (unsigned at most 0x1F), quotes, slashes and backslashes.
inline unsigned special(char const* at)
{
    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
    __m128i const control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    __m128i const quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    __m128i const slash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'));
    __m128i const backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    __m128i const any = _mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(slash, backslash));
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}

} // namespace

void appendQuoted(std::string& out, std::string_view text)
{
    // Written in place: the string is sized for the text with some room
    // for escapes (a message escapes its line breaks and slashes, a few in
    // a line), grown should they need more, and cut to what was written.
    size_t const start = out.size();
    out.resize(start + text.size() + text.size() / 8 + 16);
    char* written = out.data() + start;
    char* limit = out.data() + out.size();
    // Room for `size` more bytes at `written`.
    auto const room = [&](size_t size) {
        if (static_cast<size_t>(limit - written) >= size) return;
        size_t const used = static_cast<size_t>(written - out.data());
        out.resize(std::max(used + size, out.size() + out.size() / 2));
        written = out.data() + used;
        limit = out.data() + out.size();
    };
    *written++ = '"';
    char const* at = text.data();
    char const* const end = at + text.size();
    // The start of the bytes not yet written.
    char const* plain = at;
    auto const escape = [&](char const* byte) {
        size_t const run = static_cast<size_t>(byte - plain);
        Escape const& e = escapes[static_cast<unsigned char>(*byte)];
        room(run + sizeof e.text);
        std::memcpy(written, plain, run);
        // All six bytes, the escape's own first: one fixed-size copy.
        std::memcpy(written + run, e.text, sizeof e.text);
        written += run + e.size;
        plain = byte + 1;
    };
    for (; end - at >= 16; at += 16) {
        for (unsigned bits = special(at); bits != 0; bits &= bits - 1) escape(at + __builtin_ctz(bits));
    }
    for (; at < end; ++at) {
        if (escapes[static_cast<unsigned char>(*at)].size != 0) escape(at);
    }
    size_t const run = static_cast<size_t>(end - plain);
    room(run + 1);
    std::memcpy(written, plain, run);
    written += run;
    *written++ = '"';
    out.resize(static_cast<size_t>(written - out.data()));
}

} // namespace Quillmere::JSON
