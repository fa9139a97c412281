#pragma once

// The ASCII digit classes that protocols and formats read: decimal digits
// and hexadecimal digits of either case. Only the bytes '0' to '9', 'a' to
// 'f' and 'A' to 'F' count, whatever the locale and whether char is signed
// (unlike <cctype>, which follows the locale and wants an unsigned value).
// A caller that must refuse lower-case hex digits checks the case itself.
// Stateless and constexpr, so any thread may use it.

namespace Quillmere::Toolbox::Ascii {

// True for '0' to '9'.
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of the hexadecimal digit `c`: 0 to 9 for '0' to '9', 10 to 15
// for 'a' to 'f' and 'A' to 'F'; -1 for every other byte.
constexpr int hexValue(char c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace Quillmere::Toolbox::Ascii
