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
    size_t p = 1;
    while (p < length && (base64(text[p]) || DkimCharacters::space(text[p]))) ++p;
    for (int pad = 0; pad < 2; ++pad) {
        size_t q = p + DkimCharacters::spaces(text + p, length - p);
        if (q == length || text[q] != '=') break;
        p = q + 1;
    }
    out.assign(text, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
