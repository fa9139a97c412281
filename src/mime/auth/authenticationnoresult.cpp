#include "mime/auth/authenticationnoresult.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/whitespace.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

namespace {

// Whether the text after the word goes on as a method's "/" version or "="
// result.
bool method(char const* data, size_t size)
{
    try {
        size_t const p = Whitespace(data, size, true).consumed();
        return p < size && (data[p] == '=' || data[p] == '/');
    } catch (std::runtime_error const&) {
        // A comment that does not end leaves the word alone, as at the end.
        return false;
    }
}

} // namespace

AuthenticationNoResult::AuthenticationNoResult(char const* data, size_t size)
{
    try {
        size_t p = Whitespace(data, size, true).consumed();
        if (p == size || data[p] != ';') return;
        ++p;
        p += Whitespace(data + p, size - p, true).consumed();
        if (size - p < 4 || std::memcmp(data + p, "none", 4) != 0) return;
        p += 4;
        // A keyword that only begins with the word is a method's name.
        if (p < size && (DkimCharacters::alnum(data[p]) || data[p] == '-')) return;
        // So is the word itself when a method's version or result follows:
        // "none=pass" is a result of the method "none".
        if (method(data + p, size - p)) return;
        _none = true;
        _consumed = p;
    } catch (std::runtime_error const&) {
        // A malformed comment: not this form.
    }
}

} // namespace Quillmere::Mime
