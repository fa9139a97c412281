#include "mime/auth/dkimbase64string.h"

#include "mime/auth/dkimcharacters.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

bool base64(char c)
{
    return DkimCharacters::alnum(c) || c == '+' || c == '/';
}

} // namespace

DkimBase64String::DkimBase64String(std::string& out, char const* text, size_t length)
{
    if (length == 0 || !base64(text[0])) throw std::runtime_error("invalid base64 string");
    // Folding white space may stand between the characters; a line break
    // that is no fold ends the string.
    size_t p = 1;
    while (p < length) {
        if (base64(text[p])) {
            ++p;
            continue;
        }
        size_t const blank = DkimCharacters::folding(text + p, length - p);
        if (blank == 0) break;
        p += blank;
    }
    for (int pad = 0; pad < 2; ++pad) {
        size_t q = p + DkimCharacters::folding(text + p, length - p);
        if (q == length || text[q] != '=') break;
        p = q + 1;
    }
    out.assign(text, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
