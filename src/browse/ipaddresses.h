#pragma once

#include "dns/iprange.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// IpAddresses is a list of address ranges with optional ports, as the
// options download-blacklist and download-whitelist give them, and the test
// whether a target address and port is on the list.
//
// Text: entries separated by ";" or "," (one separator may end the text;
// blanks are not removed). An entry is a numeric address with an optional
// "/" and prefix length, optionally followed by ":" and a port:
//   192.0.2.0/24          the network, any port
//   192.0.2.7:8080        one address, port 8080
//   [2001:db8::1]:443     an IPv6 address with a port (also "[...]" alone)
//   2001:db8::1:80        an IPv6 address, any port: an unbracketed IPv6
//                         address takes its last group for itself
//   192.0.2.0/24:25       the network, port 25
// Anything else stops the start-up with a std::runtime_error: "invalid IP
// address supplied", "wrong IP protocol version supplied", "invalid prefix
// length" (not digits, empty, or longer than the address), "invalid port
// number" (not digits, 0, or above 65535). A malformed entry is never read
// as "every address".
//
// A plain value: intentionally copyable; read-only use from several threads
// is safe.

namespace Quillmere::Browse {

class IpAddresses {
public:
    // A range and a port; port 0 means any port.
    struct Entry {
        Dns::IpRange range;
        uint16_t port;
    };

    // An empty list.
    IpAddresses() = default;

    // Parses `size` bytes of text (see above); an empty text is an empty
    // list.
    IpAddresses(char const* text, size_t size);
    virtual ~IpAddresses() = default;

    // Appends one entry, or every entry of another list.
    void add(Dns::IpRange const& range, uint16_t port) { _entries.push_back(Entry{range, port}); }
    void add(IpAddresses const& other) { _entries.insert(_entries.end(), other.begin(), other.end()); }

    // Whether an entry covers the address and port: the entry's port is 0
    // or `port`, and the address lies in the entry's range (same version).
    bool contains(DNS::Ip const& ip, uint16_t port) const;

    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

private:
    // The port of an entry: 1 to 65535 in decimal digits.
    static uint16_t parse_port(char const* text, size_t size);

    // An address with an optional "/" and prefix length.
    static Dns::IpRange parse_range(char const* text, size_t size);

    // Reads one entry and appends it.
    void parse_entry(char const* text, size_t size);

    std::vector<Entry> _entries;
};

} // namespace Quillmere::Browse
