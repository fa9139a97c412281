/*
 * Walks one entry from left to right, with p as the count of bytes used so far, and builds the
 * result in a local string.
 */
#include "mime/auth/dkimcopiedheaderfield.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/auth/dkimfieldname.h"
#include "mime/auth/dkimquotedcharacter.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

DkimCopiedHeaderField::DkimCopiedHeaderField(std::string& out, char const* text, size_t length)
{
    std::string entry;
    size_t p = DkimCharacters::spaces(text, length);
    p += DkimFieldname(entry, text + p, length - p).consumed();
    p += DkimCharacters::spaces(text + p, length - p);
    if (p == length || text[p] != ':') throw std::runtime_error("missing :");
    entry += ':';
    ++p;
    p += DkimCharacters::spaces(text + p, length - p);
    p += DkimQuotedCharacter::text(entry, text + p, length - p);
    // Handing the entry over last leaves the caller's string as it was when an earlier step
    // throws.
    out = std::move(entry);
    _consumed = p;
}

} // namespace Quillmere::Mime
