#pragma once

#include "toolbox/ascii.h"

#include <cstddef>

// The character classes of the DKIM tag grammar (RFC 6376 section 2), for
// bytes of any value: only ASCII counts as a letter or a digit, whatever the
// locale. An internal part of the tag parsers; stateless, so any thread may
// use it.

namespace Quillmere::Mime::DkimCharacters {

// The white space of the C locale's isspace(): blank, tab, LF, VT, FF, CR.
inline bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool alnum(char c)
{
    return alpha(c) || Toolbox::Ascii::isDigit(c);
}

// A byte that stands for itself in DKIM quoted-printable text: "!" to ":",
// "<", and ">" to "~" (RFC 6376 section 2.11).
inline bool plain(char c)
{
    return (c >= '!' && c <= ':') || c == '<' || (c >= '>' && c <= '~');
}

// A byte of a tag value (VALCHAR): "!" to ":" and "<" to "~".
inline bool valchar(char c)
{
    return (c >= '!' && c <= ':') || (c >= '<' && c <= '~');
}

// The number of white-space bytes at the start of `size` bytes at `data`.
inline size_t spaces(char const* data, size_t size)
{
    size_t p = 0;
    while (p < size && space(data[p])) ++p;
    return p;
}

// The number of bytes of folding white space at the start of `size` bytes
// at `data`: white space as above, except that a line break (CR LF, or a
// lone CR or LF) counts only as part of a fold, followed by a blank or a
// tab. Any other line break would end the field where it stands.
inline size_t folding(char const* data, size_t size)
{
    size_t p = 0;
    while (p < size) {
        char const c = data[p];
        if (c == '\r' || c == '\n') {
            size_t const next = p + (c == '\r' && p + 1 < size && data[p + 1] == '\n' ? 2 : 1);
            if (next == size || (data[next] != ' ' && data[next] != '\t')) break;
            p = next;
        } else if (space(c)) {
            ++p;
        } else {
            break;
        }
    }
    return p;
}

} // namespace Quillmere::Mime::DkimCharacters
