/*
 * Scans the longest run of keyword characters and stores it once both checks pass.
 */
#include "mime/auth/authenticationkeyword.h"

#include "mime/auth/dkimcharacters.h"

#include <stdexcept>

namespace Quillmere::Mime {

AuthenticationKeyword::AuthenticationKeyword(std::string& out, char const* data, size_t size)
{
    size_t p = 0;
    while (p < size && (DkimCharacters::alnum(data[p]) || data[p] == '-')) ++p;
    if (p == 0) throw std::runtime_error("Keyword may not be empty");
    // p is at least 1 here; "dkim-" fails instead of being cut to "dkim".
    if (data[p - 1] == '-') throw std::runtime_error("Keyword may not end in '-'");
    out.assign(data, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
