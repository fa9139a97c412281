#pragma once

#include "dnslib/ip.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <strings.h>

// The hosts table (hosts(5)): addresses by name and names by address.
//
// Names match without regard to case; entries with equal keys keep the
// order of the file. Text from a '#' to the end of a line is a comment.
// The names are stored once, in storage that copies share; the maps point
// into it. Read-only once loaded; intentionally copyable.

namespace DNS {

class Handler;
class Operation;
class Request;

class Hosts {
public:
    struct HostnameCompare {
        bool operator()(char const* a, char const* b) const { return strcasecmp(a, b) < 0; }
    };

    // An empty table.
    Hosts();
    // Loads a file; throws std::runtime_error filename + ": failed to open
    // file" when it cannot be opened.
    explicit Hosts(char const* filename);
    // Shares the name storage, copies both maps.
    Hosts(Hosts const& that) = default;
    Hosts& operator=(Hosts const& that) = default;
    virtual ~Hosts() = default;

    // Adds every line of a file; false when it cannot be opened.
    bool load(char const* filename);

    // Adds one line; false when its address does not parse (the line is then
    // ignored), true otherwise, also for comments and empty lines.
    bool parse(char const* line, size_t size);

    // The first address listed for the name with this version (0: any), or
    // null.
    Ip const* lookup(char const* name, unsigned int version) const;

    // The first name listed for the address, or null.
    char const* lookup(Ip const& ip) const;

    // Whether the name is listed with any address.
    bool exists(char const* name) const { return name != nullptr && _byname.count(name) > 0; }

    // The number of name entries.
    size_t size() const { return _byname.size(); }

    // Answers a query from the table: delivers a synthesised response to
    // handler->onReceived(operation, ...). Always true.
    bool notify(Request const& request, Handler* handler, Operation const* operation) const;

private:
    std::shared_ptr<std::deque<std::string>> _names;
    std::multimap<char const*, Ip, HostnameCompare> _byname;
    std::multimap<Ip, char const*> _byip;
};

} // namespace DNS
