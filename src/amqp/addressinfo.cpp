/*
 * Resolves a host name and puts the resulting addresses in the order in which they are to be
 * tried. ConnectionOrder turns the option text into a choice, and AddressInfo applies it to a
 * vector of pointers into the list the resolver allocated. The list itself is never rearranged,
 * and the pointers are valid only as long as the AddressInfo that owns it.
 */
#include "amqp/addressinfo.h"

#include <algorithm>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <random>
#include <stdexcept>

namespace AMQP {

ConnectionOrder::ConnectionOrder(const char* text)
{
    // Without text, or with text that matches none of the exact lower-case words below, the
    // default order remains.
    if (text == nullptr) return;
    std::string value(text);
    if (value == "random") _order = random;
    else if (value == "ascending" || value == "asc") _order = ascending;
    else if (value == "descending" || value == "desc") _order = descending;
}

AddressInfo::AddressInfo(const std::string& hostname, uint16_t port, const ConnectionOrder& order)
{
    struct addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    std::string service = std::to_string(port);
    int code = getaddrinfo(hostname.c_str(), service.c_str(), &hints, &_info);
    if (code != 0) throw std::runtime_error(gai_strerror(code));
    for (auto* entry = _info; entry != nullptr; entry = entry->ai_next) _entries.push_back(entry);

    switch (order.order()) {
    case ConnectionOrder::random: {
        std::random_device device;
        std::mt19937 engine(device());
        std::shuffle(_entries.begin(), _entries.end(), engine);
        break;
    }
    case ConnectionOrder::ascending: std::stable_sort(_entries.begin(), _entries.end(), less); break;
    case ConnectionOrder::descending:
        // The sort is stable, so entries that compare equal keep the resolver's order when
        // ascending; the reversal here turns that order round as well.
        std::stable_sort(_entries.begin(), _entries.end(), less);
        std::reverse(_entries.begin(), _entries.end());
        break;
    case ConnectionOrder::standard: break;
    }
}

AddressInfo::~AddressInfo()
{
    // Frees the whole list at once; the entries are part of it and must not be freed singly.
    if (_info) freeaddrinfo(_info);
}

bool AddressInfo::less(const struct addrinfo* a, const struct addrinfo* b)
{
    if (a->ai_family != b->ai_family) return a->ai_family < b->ai_family;
    if (a->ai_family == AF_INET) {
        // Compared as bytes, that is in network byte order: 10.0.0.2 before 10.0.1.1.
        const auto* x = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        const auto* y = reinterpret_cast<const sockaddr_in*>(b->ai_addr);
        return std::memcmp(&x->sin_addr, &y->sin_addr, sizeof x->sin_addr) < 0;
    }
    if (a->ai_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(b->ai_addr);
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) < 0;
    }
    // Entries of another family count as equal, which keeps the ordering strict as the sort
    // requires.
    return false;
}

} // namespace AMQP
