/*
 * Converts between raw bytes and DKIM quoted-printable text. The constructor decodes the two
 * digits after one "=", text() builds such an object for each escape it meets, and write()
 * produces the escaped form that text() decodes.
 */
#include "mime/auth/dkimquotedcharacter.h"

#include "mime/auth/dkimcharacters.h"
#include "toolbox/ascii.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

DkimQuotedCharacter::DkimQuotedCharacter(char const* text, size_t length)
{
    size_t p = 0;
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
        // White space is skipped before each digit: " 4 1" gives 4 * 16 + 1 = 65, the letter A,
        // with 4 bytes consumed.
        p += DkimCharacters::spaces(text + p, length - p);
        if (p == length) throw std::runtime_error("string too short for quoted chars");
        int const half = Toolbox::Ascii::hexValue(text[p]);
        if (half < 0) throw std::runtime_error("invalid hex character");
        value = value * 16 + half;
        ++p;
    }
    _value = static_cast<char>(value);
    _consumed = p;
}

size_t DkimQuotedCharacter::text(std::string& out, char const* text, size_t length)
{
    size_t p = 0;
    while (p < length) {
        char const c = text[p];
        if (DkimCharacters::space(c)) {
            ++p;
        } else if (c == '=') {
            DkimQuotedCharacter const quoted(text + p + 1, length - p - 1);
            out += quoted.value();
            p += 1 + quoted.consumed();
        } else if (c != '|' && DkimCharacters::plain(c)) {
            out += c;
            ++p;
        } else {
            break;
        }
    }
    return p;
}

void DkimQuotedCharacter::write(std::string& out, char const* data, size_t size, char const* quoted)
{
    static char const digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        char const c = data[i];
        // strchr also finds the terminating null of `quoted`, so a zero byte is escaped whatever
        // the set holds.
        if (DkimCharacters::plain(c) && std::strchr(quoted, c) == nullptr) {
            out += c;
        } else {
            // Without the unsigned cast a byte such as 0xE9 could be negative and index outside
            // the table; it comes out as "=E9".
            auto const byte = static_cast<unsigned char>(c);
            out += '=';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
}

} // namespace Quillmere::Mime
