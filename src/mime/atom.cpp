/*
 * Reads the atom in one forward pass that keeps only lengths: white space and comments if asked
 * for, then bytes the table allows, then trailing white space and comments.
 */
#include "mime/atom.h"

#include "mime/whitespace.h"

#include <array>

namespace Quillmere::Mime {

namespace {

constexpr std::array<bool, 256> makeAtomChars()
{
    std::array<bool, 256> chars{};
    for (size_t c = 0x21; c < 256; ++c) chars[c] = c != 0x7F;
    for (char c : {'(', ')', '<', '>', '[', ']', ':', ';', '@', '\\', ',', '.', '"'}) {
        chars[static_cast<unsigned char>(c)] = false;
    }
    return chars;
}

constexpr auto AtomChars = makeAtomChars();

} // namespace

Atom::Atom(char const* data, size_t size, bool cfws) : _text(data)
{
    size_t p = 0;
    if (cfws) {
        _leading = Whitespace(data, size, true).consumed();
        p = _leading;
    }
    // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
    for (; p < size && AtomChars[static_cast<unsigned char>(data[p])]; ++p) {
        if (static_cast<unsigned char>(data[p]) >= 0x80) _ascii = false;
    }
    if (cfws) {
        // For "ab cd" the atom ends at 2, one blank follows and _consumed becomes 3, so size() is
        // 3 - 0 - 1 = 2.
        _trailing = Whitespace(data + p, size - p, true).consumed();
        p += _trailing;
    }
    _consumed = p;
}

} // namespace Quillmere::Mime
