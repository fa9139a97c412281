/*
 * Scans a quoted string in one pass that serves two callers. The constructor passes itself to
 * collect the content and turns a returned error text into an exception; the checking form passes
 * null and gets only the length.
 */
#include "mime/quotedstring.h"

#include <stdexcept>

namespace Quillmere::Mime {

QuotedString::QuotedString(char const* data, size_t size)
{
    if (char const* failure = scan(data, size, _consumed, this)) throw std::runtime_error(failure);
}

char const* QuotedString::read(char const* data, size_t size, size_t& consumed) noexcept
{
    return scan(data, size, consumed, nullptr);
}

char const* QuotedString::scan(char const* data, size_t size, size_t& consumed, QuotedString* into)
{
    if (size == 0 || data[0] != '"') {
        consumed = 0;
        return nullptr;
    }
    // The content is collected only when asked for: a string of bytes
    // that a caller steps over costs no allocation.
    auto const keep = [into](char c) {
        if (into == nullptr) return;
        if (static_cast<unsigned char>(c) >= 0x80) into->_eightbit = true;
        into->_value += c;
    };
    // Starts after the opening quote. The six bytes "a\"b" give the value a"b and `consumed` 6.
    for (size_t p = 1; p < size; ++p) {
        char c = data[p];
        switch (c) {
        case '"':
            consumed = p + 1;
            return nullptr;
        case '\\':
            // Tested before the step, since the increment below would otherwise read past the
            // range.
            if (p + 1 == size) return "invalid quoted string (escaped character missing after backslash)";
            keep(data[++p]);
            break;
        // Only the line end goes; the blank that follows a fold is kept, so a CR LF blank b
        // becomes "a b".
        case '\r':
        case '\n':
            break;
        case ' ':
        case '\t':
        case '\v':
        case '\f':
            keep(' ');
            break;
        default:
            keep(c);
            break;
        }
    }
    return "unfinished quoted string";
}

} // namespace Quillmere::Mime
