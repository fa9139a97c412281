/*
 * Reads one query method: of "dns/txt" the word takes 3 bytes, the slash 1 and the arguments 3.
 */
#include "mime/auth/dkimtagmethod.h"

#include "mime/auth/dkimhypenatedword.h"
#include "mime/auth/dkimquotedcharacter.h"

#include <utility>

namespace Quillmere::Mime {

DkimTagMethod::DkimTagMethod(std::string& out, char const* text, size_t length)
{
    std::string method;
    size_t p = DkimHypenatedWord(method, text, length).consumed();
    if (p < length && text[p] == '/') {
        method += '/';
        ++p;
        p += DkimQuotedCharacter::text(method, text + p, length - p);
    }
    // Assigned only here, so a throw from either reader leaves the caller's string as it was.
    out = std::move(method);
    _consumed = p;
}

} // namespace Quillmere::Mime
