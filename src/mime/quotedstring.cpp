#include "mime/quotedstring.h"

#include <stdexcept>

namespace Quillmere::Mime {

QuotedString::QuotedString(char const* data, size_t size)
{
    if (size == 0 || data[0] != '"') return;
    for (size_t p = 1; p < size; ++p) {
        char c = data[p];
        if (static_cast<unsigned char>(c) >= 0x80) _eightbit = true;
        switch (c) {
        case '"':
            _consumed = p + 1;
            return;
        case '\\':
            if (p + 1 == size) {
                throw std::runtime_error("invalid quoted string (escaped character missing after backslash)");
            }
            c = data[++p];
            if (static_cast<unsigned char>(c) >= 0x80) _eightbit = true;
            _value += c;
            break;
        case '\r':
        case '\n':
            break;
        case ' ':
        case '\t':
        case '\v':
        case '\f':
            _value += ' ';
            break;
        default:
            _value += c;
            break;
        }
    }
    throw std::runtime_error("unfinished quoted string");
}

} // namespace Quillmere::Mime
