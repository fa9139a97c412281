#pragma once

#include "dnslib/hosts.h"
#include "dnslib/ip.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The settled configuration that every lookup of a context shares: name
// servers, search list, time-outs, retry count, rotation, ndots and the
// hosts table.
//
// Lookups share a Config through a std::shared_ptr and only read it. Its
// owner may add name servers (append) while no lookup uses it yet.
// Intentionally copyable; a copy is independent of the original.

namespace DNS {

class ResolvConf;

class Config {
public:
    // The built-in configuration: no name servers, no search list, no hosts,
    // a time-out of 60 s, 5 sends 2 s apart, no rotation, ndots 1.
    Config();

    // From a resolver configuration, with the hosts table loaded from
    // `hosts`. Throws std::runtime_error "failed to load " + hosts when that
    // file cannot be opened.
    explicit Config(ResolvConf const& resolvconf, char const* hosts = "/etc/hosts");

    Config(Config const&) = default;
    Config& operator=(Config const&) = default;

    // Adds a name server after the others.
    // REQUIRES: no lookup uses this configuration yet.
    void append(Ip const& nameserver) { _nameservers.push_back(nameserver); }

    Hosts const& hosts() const { return _hosts; }
    size_t nameservers() const { return _nameservers.size(); }
    Ip const& nameserver(size_t index) const { return _nameservers.at(index); }
    size_t searchpaths() const { return _searchpaths.size(); }
    std::string const& searchpath(size_t index) const { return _searchpaths.at(index); }
    uint8_t ndots() const { return _ndots; }
    // Seconds after the last send before a lookup is given up.
    double timeout() const { return _timeout; }
    // The total number of UDP sends of one lookup.
    size_t attempts() const { return _attempts; }
    // Seconds between two sends of one lookup.
    double interval() const { return _interval; }
    bool rotate() const { return _rotate; }

    // Whether the hosts table lists the name with any address.
    bool exists(char const* name) const { return _hosts.exists(name); }

private:
    std::vector<Ip> _nameservers;
    std::vector<std::string> _searchpaths;
    Hosts _hosts;
    double _timeout = 60.0;
    size_t _attempts = 5;
    double _interval = 2.0;
    bool _rotate = false;
    uint8_t _ndots = 1;
};

} // namespace DNS
