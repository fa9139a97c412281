#include "json/escape.h"

#include "toolbox/blockbytes.h"

#include <array>
#include <cstring>

namespace Quillmere::JSON {

namespace {

namespace Blocks = Quillmere::Toolbox::BlockBytes;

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

// The bits of the bytes among the 16 of `bytes` that need an escape:
// controls (unsigned at most 0x1F), quotes, slashes and backslashes.
inline unsigned special(Blocks::Block const& bytes)
{
    using namespace Blocks;
    return mask((bytesBelow(bytes, 0x20) | bytesOf(bytes, '"')) | (bytesOf(bytes, '/') | bytesOf(bytes, '\\')));
}

// The escaped text is made in a block on the stack and appended to the
// string a block at a time: the string is neither filled with zeros first
// nor grown on the way (its caller reserves room), and each append is short
// enough to be copied by vector moves. A block holds the text of one scan
// and one escape behind the bytes it has.
constexpr size_t BlockSize = 2048;
constexpr size_t Reserve = 16 + 6;

// Writes the escape of the byte at `at` to `written`; returns the number of
// input bytes it stands for: two for a CR LF pair (a message's line end),
// which is written as one piece, else one.
inline size_t escapeAt(char*& written, char const* at, char const* end)
{
    if (*at == '\r' && end - at >= 2 && at[1] == '\n') {
        std::memcpy(written, "\\r\\n", 4);
        written += 4;
        return 2;
    }
    Escape const& e = escapes[static_cast<unsigned char>(*at)];
    // All six bytes, the escape's own first: one fixed-size copy.
    std::memcpy(written, e.text, sizeof e.text);
    written += e.size;
    return 1;
}

} // namespace

void appendQuoted(std::string& out, std::string_view text)
{
    char block[BlockSize];
    char* written = block;
    char* const full = block + BlockSize - Reserve;
    *written++ = '"';
    char const* at = text.data();
    char const* const end = at + text.size();
    // Sixteen bytes are copied as they are; where one of them needs an
    // escape, the copy is taken up to it, the escape written over the rest,
    // and the scan starts again behind it.
    while (end - at >= 16) {
        if (written > full) {
            out.append(block, static_cast<size_t>(written - block));
            written = block;
        }
        Blocks::Block const bytes = Blocks::load(at);
        Blocks::store(written, bytes);
        unsigned const bits = special(bytes);
        if (bits == 0) {
            written += 16;
            at += 16;
            continue;
        }
        auto const plain = static_cast<unsigned>(__builtin_ctz(bits));
        written += plain;
        at += plain;
        at += escapeAt(written, at, end);
    }
    // The last bytes, fewer than a scan, one at a time.
    for (; at < end; ++at) {
        if (written > full) {
            out.append(block, static_cast<size_t>(written - block));
            written = block;
        }
        if (escapes[static_cast<unsigned char>(*at)].size == 0) {
            *written++ = *at;
        } else {
            at += escapeAt(written, at, end) - 1;
        }
    }
    *written++ = '"';
    out.append(block, static_cast<size_t>(written - block));
}

size_t quotedSize(std::string_view text)
{
    // Each byte that needs an escape adds the escape's length less its own.
    size_t size = text.size() + 2;
    char const* at = text.data();
    char const* const end = at + text.size();
    while (end - at >= 16) {
        unsigned bits = special(Blocks::load(at));
        while (bits != 0) {
            size += escapes[static_cast<unsigned char>(at[__builtin_ctz(bits)])].size - 1u;
            bits &= bits - 1;
        }
        at += 16;
    }
    for (; at < end; ++at) {
        unsigned char const size_ = escapes[static_cast<unsigned char>(*at)].size;
        if (size_ != 0) size += size_ - 1u;
    }
    return size;
}

} // namespace Quillmere::JSON
