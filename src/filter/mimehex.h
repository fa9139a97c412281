#pragma once

#include "toolbox/ascii.h"

#include <array>
#include <cstddef>

// The escape of one byte as quoted-printable and RFC 2047 Q text write it:
// "=" followed by the two upper-case hex digits of the byte, and the table
// that reads hex digits back.
//
// A plain value: intentionally copyable. The tables are constant and may be
// read from any thread.

namespace Quillmere::Filter {

namespace Internal {

// 0 to 15 for the hex digits of either case, 64 for every other byte.
// Worked out at compile time, so the decoders' inner loops pay one lookup
// a byte.
constexpr std::array<unsigned char, 256> makeHexTable()
{
    std::array<unsigned char, 256> table{};
    for (size_t byte = 0; byte < table.size(); ++byte) {
        int const value = Toolbox::Ascii::hexValue(static_cast<char>(byte));
        table[byte] = static_cast<unsigned char>(value < 0 ? 64 : value);
    }
    return table;
}

} // namespace Internal

class MimeHex {
public:
    // The escape of `c`.
    explicit MimeHex(char c)
        : _text{'=', hexChars[static_cast<unsigned char>(c) >> 4], hexChars[static_cast<unsigned char>(c) & 15]}
    {
    }
    MimeHex(MimeHex const&) = default;
    MimeHex& operator=(MimeHex const&) = default;
    virtual ~MimeHex() = default;

    // The three characters of the escape (not NUL-terminated).
    char const* data() const { return _text; }
    static constexpr size_t size() { return 3; }

    // The byte that the hex digits `high` and `low` stand for (either case).
    // REQUIRES: isHex(high) and isHex(low); other characters give a wrong
    // byte.
    static char byte(char high, char low)
    {
        return static_cast<char>((hexTable[static_cast<unsigned char>(high)] << 4) |
                                 hexTable[static_cast<unsigned char>(low)]);
    }

    // True for 0 to 9, A to F and a to f.
    static bool isHex(char c) { return hexTable[static_cast<unsigned char>(c)] < 16; }

    // The upper-case digits.
    static constexpr char hexChars[17] = "0123456789ABCDEF";

    // The value of every byte as a hex digit: 0 to 15 for the digits and the
    // letters A to F and a to f, 64 for every other byte.
    static constexpr std::array<unsigned char, 256> hexTable = Internal::makeHexTable();

private:
    char _text[3];
};

} // namespace Quillmere::Filter
