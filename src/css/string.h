#pragma once

#include <cstddef>
#include <string>

// The decoded contents of a STRING token.
//
// The quotes around the token are dropped and its escapes decoded (see
// escapes.h): a hexadecimal escape gives the UTF-8 form of its code point, a
// backslash before a line break continues the line, a backslash before any
// other character gives that character. Intentionally copyable and movable.

namespace Quillmere::CSS {

class String : public std::string {
public:
    // Decodes the token `text` of `length` bytes, quotes included.
    String(char const* text, size_t length);
};

} // namespace Quillmere::CSS
