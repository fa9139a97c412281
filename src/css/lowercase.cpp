/*
 * Lowers ASCII letters while appending, through the shared escape helpers.
 */
#include "css/lowercase.h"

#include "css/escapes.h"

namespace Quillmere::CSS {

void Lowercase::assign(char const* text, size_t length)
{
    Internal::lower(*this, text, length);
}

} // namespace Quillmere::CSS
