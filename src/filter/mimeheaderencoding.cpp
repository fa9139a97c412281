/*
 * Tells, for each header context, which characters force a word to be encoded and which are
 * escaped inside it, from constant tables that share one row index.
 */
#include "filter/mimeheaderencoding.h"

#include <array>
#include <cstring>

namespace Quillmere::Filter {

namespace {

using Table = std::array<bool, 256>;

constexpr Table makeTable(char const* set)
{
    Table table{};
    for (; *set != '\0'; ++set) table[static_cast<unsigned char>(*set)] = true;
    return table;
}

// Every printable character except letters, digits and "!*+/": in a phrase
// RFC 2047 lets only those stand bare inside an encoded word.
constexpr Table makePhraseTable()
{
    Table table{};
    for (int c = 0x20; c < 0x7F; ++c) {
        bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
                    c == '*' || c == '+' || c == '/';
        table[static_cast<size_t>(c)] = !bare;
    }
    return table;
}

// Rows stand in the order of the mode values, as in Specials; a new mode needs a row in both and a
// case in index().
constexpr Table Escaped[3] = {makeTable("_?="), makeTable("_?=()\""), makePhraseTable()};

constexpr char const* Specials[3] = {"", "()\"", "()<>[]:;@\\,.\""};

// The mode is a public field and may hold any int; 7, say, gives row 0, which keeps both lookups
// in bounds.
int index(int mode)
{
    return mode == MimeHeaderEncoding::Comment || mode == MimeHeaderEncoding::Phrase ? mode : 0;
}

} // namespace

char const* MimeHeaderEncoding::specials() const
{
    return Specials[index(mode)];
}

bool MimeHeaderEncoding::escaped(char c) const
{
    // Control bytes and bytes from 0x7F up give false in every row, so false alone does not mean
    // printable. The cast keeps a signed char from becoming a negative index.
    return Escaped[index(mode)][static_cast<unsigned char>(c)];
}

} // namespace Quillmere::Filter
