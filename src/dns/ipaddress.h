#pragma once

#include "dnslib/ip.h"

// An IP address made from text (numeric, or through the system's name
// resolution when allowed), or the netmask of a prefix length; with an
// increment. A plain value: intentionally copyable.

namespace Quillmere::Dns {

class IpMask;

class IpAddress : public DNS::Ip {
public:
    IpAddress() = default;
    IpAddress(DNS::Ip const& ip) : DNS::Ip(ip) {}

    // The first address getaddrinfo gives for the text, numeric only unless
    // `resolve` is set. Throws GaiException with getaddrinfo's code
    // (EAI_FAMILY for an address of another family).
    IpAddress(char const* text, bool resolve);

    // The netmask of the mask: n leading one bits. Throws std::runtime_error
    // "invalid ip version" for a version other than 4 and 6.
    explicit IpAddress(IpMask const& mask);

    ~IpAddress() override = default;

    // The next address (the highest address stays as it is).
    IpAddress& operator++();
    IpAddress operator++(int);
};

} // namespace Quillmere::Dns
