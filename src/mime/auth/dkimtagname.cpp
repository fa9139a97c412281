/*
 * Takes the longest run of letters, digits and underscores that starts with a letter: "bh=" gives
 * "bh" and 2 bytes consumed.
 */
#include "mime/auth/dkimtagname.h"

#include "mime/auth/dkimcharacters.h"

namespace Quillmere::Mime {

DkimTagName::DkimTagName(std::string& name, char const* text, size_t length)
{
    name.clear();
    if (length == 0 || !DkimCharacters::alpha(text[0])) return;
    size_t p = 1;
    while (p < length && (DkimCharacters::alnum(text[p]) || text[p] == '_')) ++p;
    name.assign(text, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
