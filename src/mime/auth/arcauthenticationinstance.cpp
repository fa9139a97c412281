/*
 * Walks the prefix from left to right with one offset, p, which each step moves past what it has
 * read; any piece that does not fit throws.
 */
#include "mime/auth/arcauthenticationinstance.h"

#include "mime/auth/authenticationkeyword.h"
#include "mime/auth/authenticationtext.h"

#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

ArcAuthenticationInstance::ArcAuthenticationInstance(char const* text, size_t length)
{
    using AuthenticationText::cfws;
    size_t p = cfws(text, length);
    std::string keyword;
    p += AuthenticationKeyword(keyword, text + p, length - p).consumed();
    if (keyword != "i") throw std::runtime_error("Arc-Authentication-Results header does not start with i");
    p += cfws(text + p, length - p);
    // The end test comes first, so text[p] is not read past the range.
    if (p == length || text[p] != '=') throw std::runtime_error("missing =");
    ++p;
    p += cfws(text + p, length - p);
    p += AuthenticationKeyword(keyword, text + p, length - p).consumed();
    _instance = std::stoi(keyword);
    p += cfws(text + p, length - p);
    if (p == length || text[p] != ';') throw std::runtime_error("missing ;");
    // Counts the ";" too: for "i=1;" p is 3 and _consumed 4, where the results begin.
    _consumed = p + 1;
}

} // namespace Quillmere::Mime
