#include "mime/digit.h"

#include "toolbox/ascii.h"

#include <string>

namespace Quillmere::Mime {

Digit::Digit(char const* data, size_t size)
{
    size_t p = 0;
    while (p < size && Toolbox::Ascii::isDigit(data[p])) ++p;
    if (p == 0) return;
    // std::stoi answers out of range with the text "stoi"; int is 32 bits on
    // every platform this builds on.
    _value = std::stoi(std::string(data, p));
    _consumed = p;
}

} // namespace Quillmere::Mime
