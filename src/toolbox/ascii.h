#pragma once

#include <string>
#include <string_view>

// The ASCII digit classes that protocols and formats read (decimal digits
// and hexadecimal digits of either case), and the case of the names they
// compare without regard to it. Only the bytes '0' to '9', 'a' to 'f' and
// 'A' to 'F' count as digits and only 'A' to 'Z' and 'a' to 'z' have a
// case, whatever the locale and whether char is signed (unlike <cctype>,
// which follows the locale and wants an unsigned value). A caller that
// must refuse lower-case hex digits checks the case itself. Stateless, so
// any thread may use it.

namespace Quillmere::Toolbox::Ascii {

// True for '0' to '9'.
constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

namespace Internal {

// hexValue() of every byte, so that decoders that call it per digit pay one
// load and no branch.
inline constexpr auto hexValues = [] {
    struct Table {
        signed char of[256];
    } table{};
    for (int c = 0; c < 256; ++c) {
        table.of[c] = c >= '0' && c <= '9' ? static_cast<signed char>(c - '0')
                      : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                      : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                             : -1;
    }
    return table;
}();

} // namespace Internal

// The value of the hexadecimal digit `c`: 0 to 9 for '0' to '9', 10 to 15
// for 'a' to 'f' and 'A' to 'F'; -1 for every other byte.
constexpr int hexValue(char c)
{
    return Internal::hexValues.of[static_cast<unsigned char>(c)];
}

// True for 'A' to 'Z'.
constexpr bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// `c` with 'A' to 'Z' made 'a' to 'z'; every other byte as it is.
constexpr char lower(char c)
{
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// `c` with 'a' to 'z' made 'A' to 'Z'; every other byte as it is.
constexpr char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `a` and `b` hold the same text with ASCII letters compared
// without regard to case. Inline: callers compare names in loops, and most
// differ in their length or first letter.
constexpr bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// `text` with every byte through lower().
inline std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char& c : result) c = lower(c);
    return result;
}

} // namespace Quillmere::Toolbox::Ascii
