/*
 * Takes the longest run of name bytes at the start of the range and leaves the rest to the caller.
 */
#include "mime/auth/dkimfieldname.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

bool nameByte(char c)
{
    // Bytes from 0x80 up fail one of the two bounds, whether char is signed or not.
    return c >= '!' && c <= '~' && c != ':' && c != ';';
}

} // namespace

DkimFieldname::DkimFieldname(std::string& out, char const* text, size_t length)
{
    size_t p = 0;
    while (p < length && nameByte(text[p])) ++p;
    if (p == 0) throw std::runtime_error("field name requires at least one character");
    out.assign(text, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
