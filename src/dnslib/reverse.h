#pragma once

#include "dnslib/ip.h"

#include <cstddef>

// The reverse-lookup name of an address (in-addr.arpa for IPv4, ip6.arpa for
// IPv6) and back. A plain value; intentionally copyable.

namespace DNS {

class Reverse {
public:
    // The reverse name of an address, 1.2.0.192.in-addr.arpa for 192.0.2.1.
    explicit Reverse(Ip const& ip);

    // A reverse name given as text. Throws std::runtime_error "address is too
    // long to contain an IPv4 address" for 128 characters or more, and
    // "address is not in reverse notation" when it ends in neither
    // .in-addr.arpa nor .ip6.arpa.
    explicit Reverse(char const* name);

    virtual ~Reverse() = default;

    // 4 or 6 by the name's ending, 0 for neither.
    int version() const;

    // The address the name stands for. Throws std::runtime_error "address is
    // not in reverse notation" when the labels do not spell a full address.
    Ip ip() const;

    size_t size() const;
    operator char const*() const { return _buffer; }

private:
    char _buffer[128];
};

} // namespace DNS
