/*
 * Reads one entry, then a "|" and a further entry for as long as separators follow, appending each
 * to the caller's list.
 */
#include "mime/auth/dkimcopiedheaderfields.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/auth/dkimcopiedheaderfield.h"

namespace Quillmere::Mime {

DkimCopiedHeaderFields::DkimCopiedHeaderFields(std::vector<std::string>& out, char const* text, size_t length)
{
    std::string entry;
    size_t p = DkimCopiedHeaderField(entry, text, length).consumed();
    out.push_back(entry);
    for (;;) {
        // q looks ahead while p stays at the end of the last entry, so white space found here
        // without a "|" after it stays unread.
        size_t q = p + DkimCharacters::spaces(text + p, length - p);
        if (q == length || text[q] != '|') break;
        ++q;
        q += DkimCopiedHeaderField(entry, text + q, length - q).consumed();
        out.push_back(entry);
        p = q;
    }
    _consumed = p;
}

} // namespace Quillmere::Mime
