/*
 * Parses a prefix length digit by digit, bounded by the full length of the IP version.
 */
#include "dns/ipmask.h"

#include <stdexcept>

namespace Quillmere::Dns {

IpMask::IpMask(unsigned char version, char const* text, size_t length) : _version(version)
{
    unsigned full = version == 4 ? 32 : 128;
    if (length == 0) {
        _bits = static_cast<uint8_t>(full);
        return;
    }
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw std::runtime_error("invalid prefix length");
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit also prevents overflow: value is at most 128 before the next
        // one, so it never exceeds 1289.
        if (value > full) throw std::runtime_error("invalid prefix length");
    }
    _bits = static_cast<uint8_t>(value);
}

} // namespace Quillmere::Dns
