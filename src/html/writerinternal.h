#pragma once

#include "toolbox/ascii.h"
#include "xml/functions.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the files of the HTML writer (html/writer.h) share: names compared
// without regard to ASCII case, the text of a node as bytes, and the
// decimal references of libxml2's encoder. Not part of the library's
// interface.

namespace Quillmere::Html::Dom::WriterInternal {

inline char const* chars(xmlChar const* text)
{
    return reinterpret_cast<char const*>(text);
}

// `name` in lower case (ASCII letters only), in `buffer`; empty for none,
// and for a name longer than the buffer, which is none of those looked for.
template <size_t Size>
std::string_view lowered(xmlChar const* name, char (&buffer)[Size])
{
    if (name == nullptr) return {};
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length == Size) return {};
        buffer[length] = Toolbox::Ascii::lower(static_cast<char>(name[length]));
    }
    return {buffer, length};
}

// Whether `name` (which may be null) is `lower` without regard to ASCII case.
inline bool same(xmlChar const* name, std::string_view lower)
{
    if (name == nullptr) return false;
    for (char const c : lower) {
        if (Toolbox::Ascii::lower(static_cast<char>(*name++)) != c) return false;
    }
    return *name == '\0';
}

// Text nodes and CDATA sections: the pieces of which neighbouring ones make
// one text to a reader.
inline bool isPiece(xmlNode const* node)
{
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

// "&", the decimal digits of `value` and ";" at `out` (which holds 12
// bytes); answers their number.
inline size_t decimal(uint32_t value, char* out)
{
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = 0;
    out[length++] = '&';
    out[length++] = '#';
    while (count > 0) out[length++] = digits[--count];
    out[length++] = ';';
    return length;
}

} // namespace Quillmere::Html::Dom::WriterInternal
