#pragma once

#include "dns/ipaddress.h"

#include <cstdint>

// One address of a mail exchanger: the IP address with the MX preference and
// host name of the exchanger that gave it and the TTL of its A or AAAA
// record. The preference is 0 for an implicit MX (the domain's own address)
// and for an address that no MX record claims.
//
// The host name is not owned: it points into the MxIpAddresses list that
// holds the address (the exchanger's MX record, or the list's domain for an
// implicit MX), or is null for an address that no MX record claims. It stays
// valid as long as that list, also across moves and copies of the list.
// Intentionally copyable: a copy points to the same text.

namespace Quillmere::Dns {

class MxIpAddress : public IpAddress {
public:
    MxIpAddress(DNS::Ip const& ip, char const* hostname, int32_t preference, uint32_t ttl)
        : IpAddress(ip), _preference(preference), _ttl(ttl), _hostname(hostname)
    {
    }
    ~MxIpAddress() override = default;

    int32_t preference() const { return _preference; }
    uint32_t ttl() const { return _ttl; }
    char const* hostname() const { return _hostname; }

private:
    friend class MxIpAddresses;

    int32_t _preference;
    uint32_t _ttl;
    char const* _hostname;
};

} // namespace Quillmere::Dns
