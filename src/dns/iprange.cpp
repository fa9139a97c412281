/*
 * Splits range text at its first slash into an address and a prefix length, and tests membership
 * by masking both addresses and comparing the bytes.
 */
#include "dns/iprange.h"

#include "dns/ipaddress.h"

#include <cstring>
#include <string>

namespace Quillmere::Dns {

IpRange::IpRange() : _ip("0.0.0.0"), _mask(4, nullptr, 0) {}

namespace {

char const* findSlash(char const* text, size_t length)
{
    return length == 0 ? nullptr : static_cast<char const*>(std::memchr(text, '/', length));
}

DNS::Ip address(char const* text, size_t length)
{
    if (text == nullptr) return DNS::Ip(static_cast<char const*>(nullptr)); // throws
    char const* slash = findSlash(text, length);
    // The text may lack a terminating NUL, so the part before the slash is copied into a string
    // first.
    return DNS::Ip(std::string(text, slash == nullptr ? length : static_cast<size_t>(slash - text)).c_str());
}

IpMask prefix(DNS::Ip const& ip, char const* text, size_t length)
{
    char const* slash = findSlash(text, length);
    if (slash == nullptr) return IpMask(static_cast<unsigned char>(ip.version()), nullptr, 0);
    return IpMask(static_cast<unsigned char>(ip.version()), slash + 1, length - static_cast<size_t>(slash + 1 - text));
}

} // namespace

// _mask is built from _ip's version, so _ip must stay declared before _mask.
IpRange::IpRange(char const* text, size_t length) : _ip(address(text, length)), _mask(prefix(_ip, text, length)) {}

IpRange::IpRange(char const* text) : IpRange(text, text == nullptr ? 0 : std::strlen(text)) {}

bool IpRange::contains(DNS::Ip const& other) const
{
    if (_ip.version() != other.version() || (_ip.version() != 4 && _ip.version() != 6)) return false;
    IpAddress netmask(_mask);
    DNS::Ip a(_ip), b(other);
    a &= netmask;
    b &= netmask;
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace Quillmere::Dns
