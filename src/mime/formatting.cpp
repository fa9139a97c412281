#include "mime/formatting.h"

#include <array>

namespace Quillmere::Mime {

namespace {

using F = Formatting;

// The flags that each byte keeps.
constexpr std::array<uint8_t, 256> makeKept()
{
    std::array<uint8_t, 256> kept{};
    // Printable characters not named below: the specials ( ) < > [ ] : ; @
    // backslash and the double quote.
    for (size_t c = 0x20; c < 0x7F; ++c) kept[c] = F::Ascii;
    for (size_t c = 0x80; c < 256; ++c) kept[c] = F::Atom | F::Phrase | F::Param | F::DottedAtom;
    for (size_t c = 'a'; c <= 'z'; ++c) kept[c] = F::All;
    for (size_t c = 'A'; c <= 'Z'; ++c) kept[c] = F::All;
    for (size_t c = '0'; c <= '9'; ++c) kept[c] = F::All;
    for (char c : {'~', '`', '!', '#', '$', '%', '^', '&', '*', '-', '_', '+', '{', '}', '|', '\''}) {
        kept[static_cast<unsigned char>(c)] = F::All;
    }
    kept['.'] = F::Ascii | F::Param | F::DottedAtom;
    kept[','] = F::Ascii | F::Param;
    for (char c : {'/', '?', '='}) kept[static_cast<unsigned char>(c)] = F::Ascii | F::Atom | F::Phrase | F::DottedAtom;
    kept[' '] = F::Ascii | F::Phrase;
    // Controls (0x00 to 0x1F and 0x7F) keep nothing: left at 0.
    return kept;
}

constexpr auto Kept = makeKept();

} // namespace

Formatting::Formatting(char const* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '.' && (i == 0 || i + 1 == size || data[i - 1] == '.')) add(~DottedAtom);
        process(data[i]);
    }
}

void Formatting::process(char c)
{
    _flags &= Kept[static_cast<unsigned char>(c)];
}

} // namespace Quillmere::Mime
