/*
 * Takes the longest run of domain characters and checks its dots afterwards.
 */
#include "mime/auth/authenticationdomainpart.h"

#include "mime/auth/dkimcharacters.h"

#include <stdexcept>

namespace Quillmere::Mime {

AuthenticationDomainPart::AuthenticationDomainPart(char const* text, size_t length)
{
    size_t p = 0;
    bool dot = false;
    while (p < length && (DkimCharacters::alnum(text[p]) || text[p] == '-' || text[p] == '.')) {
        dot = dot || text[p] == '.';
        ++p;
    }
    // An empty run leaves dot false, so this throws before text[0] or text[p - 1] is read.
    if (!dot || text[0] == '.' || text[p - 1] == '.') throw std::runtime_error("invalid domain part");
    _value.assign(text, p);
}

} // namespace Quillmere::Mime
