#pragma once

#include "dns/ipmask.h"
#include "dnslib/ip.h"

#include <cstddef>

// An address with a prefix length ("192.0.2.0/24", "2001:db8::/32", or a
// single address), which tells whether another address lies inside it.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class IpRange {
public:
    // 0.0.0.0/32.
    IpRange();

    // `length` bytes of text (not NUL-terminated): a numeric address,
    // optionally followed by a slash and a prefix length (no prefix after the
    // slash: the full length). Throws the errors of DNS::Ip(char const*) and
    // of IpMask ("invalid prefix length").
    IpRange(char const* text, size_t length);
    explicit IpRange(char const* text);
    virtual ~IpRange() = default;

    // Whether the address is of the range's version and agrees with the
    // range's address in the prefix bits.
    bool contains(DNS::Ip const& other) const;

    DNS::Ip const& ip() const { return _ip; }
    IpMask const& mask() const { return _mask; }

private:
    DNS::Ip _ip;
    IpMask _mask;
};

} // namespace Quillmere::Dns
