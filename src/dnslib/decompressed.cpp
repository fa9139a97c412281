/*
 * Expands one name into a fixed buffer with ns_name_uncompress and turns the "." it yields for the
 * root into an empty string.
 */
#include "dnslib/decompressed.h"

#include <cstring>
#include <stdexcept>

namespace DNS {

Decompressed::Decompressed(unsigned char const* message, unsigned char const* end, unsigned char const* source)
{
    // A source equal to end is refused as well, since even the root name takes one byte.
    if (source < message || source >= end) throw std::runtime_error("failed to decompress name");
    _consumed = ns_name_uncompress(message, end, source, _name, sizeof _name);
    if (_consumed < 0) throw std::runtime_error("failed to decompress name");
    if (std::strcmp(_name, ".") == 0) _name[0] = '\0';
}

} // namespace DNS
