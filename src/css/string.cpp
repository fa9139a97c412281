/*
 * Decodes a quoted token straight into the string itself.
 */
#include "css/string.h"

#include "css/escapes.h"

namespace Quillmere::CSS {

String::String(char const* text, size_t length)
{
    // Below two, length - 2 would wrap; stays empty.
    if (length < 2) return;
    Internal::decode(*this, text + 1, length - 2);
}

} // namespace Quillmere::CSS
