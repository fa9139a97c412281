/*
 * Supplies two shared sets that differ only in the 8-bit flag, and decides by that flag and the
 * encoding's code whether a body can be carried.
 */
#include "mime/capabilities.h"

#include "mime/contenttransferencoding.h"

namespace Quillmere::Mime {

Capabilities const& Capabilities::standard()
{
    static Capabilities const set(false, false, Filter::BufferSize(998, 78));
    return set;
}

Capabilities const& Capabilities::utf8()
{
    static Capabilities const set(true, false, Filter::BufferSize(998, 78));
    return set;
}

bool Capabilities::compatible(ContentTransferEncoding const& encoding) const
{
    if (eightbit) return true;
    int const code = encoding.code();
    // Without the flag every other code, 8bit and binary included, is refused.
    return code == ContentTransferEncoding::QuotedPrintable || code == ContentTransferEncoding::Base64 ||
           code == ContentTransferEncoding::SevenBit;
}

} // namespace Quillmere::Mime
