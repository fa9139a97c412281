#pragma once

#include "toolbox/ascii.h"

#include <cstddef>
#include <string_view>

// Small text helpers of the HTTP code: ASCII case folding that no locale
// changes. Header names and tokens are ASCII; other bytes compare as they are.

namespace Quillmere::Httpd::Text {

// Whether the two byte ranges are equal in any case of ASCII letters.
inline bool equals(char const* a, size_t asize, char const* b, size_t bsize)
{
    return Toolbox::Ascii::equalNoCase(std::string_view(a, asize), std::string_view(b, bsize));
}

inline bool equals(std::string_view a, std::string_view b)
{
    return equals(a.data(), a.size(), b.data(), b.size());
}

} // namespace Quillmere::Httpd::Text
