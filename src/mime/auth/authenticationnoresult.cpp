#include "mime/auth/authenticationnoresult.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/whitespace.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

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
        _none = true;
        _consumed = p;
    } catch (std::runtime_error const&) {
        // A malformed comment: not this form.
    }
}

} // namespace Quillmere::Mime
