/*
 * Scans forward once, with end trailing behind p, so that hyphens join the word only when a letter
 * or digit follows them.
 */
#include "mime/auth/dkimhypenatedword.h"

#include "mime/auth/dkimcharacters.h"

#include <stdexcept>

namespace Quillmere::Mime {

DkimHypenatedWord::DkimHypenatedWord(std::string& word, char const* text, size_t length)
{
    if (length == 0 || !DkimCharacters::alpha(text[0])) throw std::runtime_error("invalid hypenated word");
    size_t p = 1;
    size_t end = 1;
    while (p < length && (DkimCharacters::alnum(text[p]) || text[p] == '-')) {
        ++p;
        // For "a-b--" p runs to 5 while end stays at 3, which gives "a-b".
        if (text[p - 1] != '-') end = p;
    }
    word.assign(text, end);
    _consumed = end;
}

} // namespace Quillmere::Mime
