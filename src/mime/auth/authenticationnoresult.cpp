#include "mime/auth/authenticationnoresult.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/whitespace.h"

#include <cstring>

namespace Quillmere::Mime {

namespace {

// Whether the text after the word goes on as a method's "/" version or "="
// result.
bool method(char const* data, size_t size)
{
    size_t p = 0;
    // A comment that does not end leaves the word alone, as at the end.
    if (Whitespace::read(data, size, true, p) != nullptr) return false;
    return p < size && (data[p] == '=' || data[p] == '/');
}

} // namespace

AuthenticationNoResult::AuthenticationNoResult(char const* data, size_t size)
{
    // A malformed comment in the blanks: not this form.
    size_t p = 0;
    if (Whitespace::read(data, size, true, p) != nullptr) return;
    if (p == size || data[p] != ';') return;
    ++p;
    size_t blank = 0;
    if (Whitespace::read(data + p, size - p, true, blank) != nullptr) return;
    p += blank;
    if (size - p < 4 || std::memcmp(data + p, "none", 4) != 0) return;
    p += 4;
    // A keyword that only begins with the word is a method's name.
    if (p < size && (DkimCharacters::alnum(data[p]) || data[p] == '-')) return;
    // So is the word itself when a method's version or result follows:
    // "none=pass" is a result of the method "none".
    if (method(data + p, size - p)) return;
    _none = true;
    _consumed = p;
}

} // namespace Quillmere::Mime
