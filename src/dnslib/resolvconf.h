#pragma once

#include "dnslib/ip.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The resolver configuration file (resolv.conf(5)), read once.
//
// Understood: "nameserver" (a numeric address), "search" (the search list),
// "domain" (the local domain, which becomes the only search domain; the
// last of "search" and "domain" wins) and "options" with rotate, timeout:,
// attempts: and ndots:. Without a "search" or "domain" line the host's own
// domain is the search list.
//
// Read-only after construction; intentionally copyable.

namespace DNS {

class ResolvConf {
public:
    // Reads the file. Throws std::runtime_error filename + ": failed to open
    // file" when it cannot be opened. With `strict` the first line that fails
    // throws filename + ": " + its error; otherwise failing lines are skipped.
    ResolvConf(char const* filename, bool strict);
    virtual ~ResolvConf() = default;

    size_t nameservers() const { return _nameservers.size(); }
    Ip const& nameserver(size_t index) const { return _nameservers.at(index); }
    size_t searchpaths() const { return _searchpaths.size(); }
    std::string const& searchpath(size_t index) const { return _searchpaths.at(index); }
    bool rotate() const { return _rotate; }
    uint8_t ndots() const { return _ndots; }
    // Seconds between sends and after the last one.
    uint64_t timeout() const { return _timeout; }
    // The number of sends of one lookup.
    uint64_t attempts() const { return _attempts; }

private:
    // One line without trailing white space; throws std::runtime_error with
    // the line's error.
    void parse(std::string const& line);
    void option(std::string const& option);

    std::vector<Ip> _nameservers;
    std::vector<std::string> _searchpaths;
    uint64_t _timeout = 5;
    uint64_t _attempts = 2;
    bool _rotate = false;
    uint8_t _ndots = 1;
    // A "search" or "domain" line was read (even one that left no domain).
    bool _searched = false;
};

} // namespace DNS
