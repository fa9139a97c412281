/*
 * Turns the two flags into one of four constant texts, which nobody has to free.
 */
#include "mime/auth/dkimcanonicalization.h"

namespace Quillmere::Mime {

char const* Canonicalization::text() const
{
    if (simpleHeader) return simpleBody ? "simple/simple" : "simple/relaxed";
    return simpleBody ? "relaxed/simple" : "relaxed/relaxed";
}

} // namespace Quillmere::Mime
