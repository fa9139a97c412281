#pragma once

#include "dns/ipaddress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The addresses of a host name with their TTLs, in the order they were
// added. A plain value: intentionally copyable and movable.

namespace DNS {
class Response;
}

namespace Quillmere::Dns {

class AaaaRecords;
class ARecords;
class Context;

class IpAddresses {
public:
    using const_iterator = std::vector<IpAddress>::const_iterator;

    IpAddresses() = default;

    // A blocking lookup of the name's addresses: version 4 (A only), 6 (AAAA
    // only) or 0 (A, then AAAA). A numeric address is taken as it is (TTL 0)
    // without a query. Throws the errors of the record lookups
    // (TimeoutException, RcodeException, Exception "No records of this
    // type"); with version 0 a name without A records may still have AAAA
    // records, and one with A records but no AAAA records is fine.
    IpAddresses(Context& context, char const* name, int version);

    virtual ~IpAddresses() = default;

    void append(DNS::Ip const& address, unsigned ttl);
    void append(ARecords const& records);
    void append(AaaaRecords const& records);
    // The A and AAAA records of the answer section; other records are
    // skipped, and an unreadable or too short address record ends the scan.
    void append(DNS::Response const& response);

    // The smallest TTL, 0 for an empty list.
    uint32_t ttl() const;

    size_t size() const { return _addresses.size(); }
    bool empty() const { return _addresses.empty(); }
    IpAddress const& operator[](size_t index) const { return _addresses[index]; }
    uint32_t ttl(size_t index) const { return _ttls[index]; }
    const_iterator begin() const { return _addresses.begin(); }
    const_iterator end() const { return _addresses.end(); }

private:
    std::vector<IpAddress> _addresses;
    std::vector<uint32_t> _ttls;
};

} // namespace Quillmere::Dns
