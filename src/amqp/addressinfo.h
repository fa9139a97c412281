#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The order in which the resolved addresses of the broker are tried (the
// address option "connectionOrder"), and the resolved list itself.
// ConnectionOrder: "random", "ascending"/"asc", "descending"/"desc"; any other
// text (or none) keeps the resolver's order. Ascending means IPv4 before IPv6,
// each family by its address in network byte order.

struct addrinfo;

namespace AMQP {

class ConnectionOrder {
public:
    enum Order { standard = 0, random = 2, ascending = 3, descending = 4 };

    explicit ConnectionOrder(const char* text = nullptr);
    virtual ~ConnectionOrder() = default;
    ConnectionOrder(const ConnectionOrder&) = default;
    ConnectionOrder& operator=(const ConnectionOrder&) = default;

    Order order() const { return _order; }

private:
    Order _order = standard;
};

// The result of getaddrinfo() for host and port (stream sockets, any family),
// in the chosen order. Raises std::runtime_error with gai_strerror()'s text
// when the name cannot be resolved. Not copyable.
class AddressInfo {
public:
    AddressInfo(const std::string& hostname, uint16_t port, const ConnectionOrder& order);
    AddressInfo(const AddressInfo&) = delete;
    AddressInfo& operator=(const AddressInfo&) = delete;
    virtual ~AddressInfo();

    size_t size() const { return _entries.size(); }
    const struct addrinfo* operator[](size_t index) const { return _entries[index]; }

    // Orders two entries for "ascending".
    static bool less(const struct addrinfo* a, const struct addrinfo* b);

private:
    struct addrinfo* _info = nullptr;
    std::vector<const struct addrinfo*> _entries;
};

} // namespace AMQP
