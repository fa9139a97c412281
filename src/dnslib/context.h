#pragma once

#include "dnslib/bits.h"
#include "dnslib/callbacks.h"

#include <arpa/nameser.h>
#include <functional>
#include <memory>

// The public entry of the resolver library.
//
// A context runs on an event loop (through DNS::Loop) and starts
// asynchronous lookups: a name and a record type, or an address for a
// reverse lookup. Each lookup is returned as a DNS::Operation, and its
// outcome reaches the caller's DNS::Handler exactly once, always from the
// loop and never from inside query(): onReceived with a response (whatever
// its response code), onTimeout, or onCancelled after Operation::cancel().
//
// Copies share the lookup engine and take their own copy of the
// configuration. When the last context sharing an engine goes, every lookup
// still running ends without a callback. The loop must outlive the context
// and all its copies. The loop's thread only.

namespace DNS {

class Config;
class Core;
class Ip;
class Loop;
class Operation;
class ResolvConf;

// The system configuration ("/etc/resolv.conf", not strictly, and
// "/etc/hosts") when `system` is true, else the built-in one. The errors of
// the two file readers propagate.
std::shared_ptr<Config> createConfig(bool system);

class Context {
public:
    Context(Loop* loop, bool system);
    Context(Loop* loop, ResolvConf const& resolvconf);
    Context(Loop* loop, std::shared_ptr<Config> const& config);
    Context(Context const& that);
    Context& operator=(Context const&) = delete;
    virtual ~Context();

    // A new configuration from createConfig(system), default bits again;
    // running lookups keep the configuration they started with.
    void reset(bool system);

    // Starts a lookup; null when no query can be built for the name servers
    // (the name does not encode, the type is out of range). A lookup that the
    // hosts table answers is built at once: an error building it throws.
    Operation* query(char const* name, ns_type type, Bits const& bits, Handler* handler);

    // A reverse lookup (PTR of the address's reverse name, or the hosts table).
    Operation* query(Ip const& ip, Bits const& bits, Handler* handler);

    // The same with two callables (see DNS::Callbacks); when no lookup is
    // started neither is ever called.
    Operation* query(char const* name, ns_type type, Bits const& bits, Callbacks::Resolved const& resolved,
                     Callbacks::Failed const& failed);
    Operation* query(Ip const& ip, Bits const& bits, Callbacks::Resolved const& resolved, Callbacks::Failed const& failed);

    // The configuration handed to every lookup started. Its owner may add
    // name servers before the first lookup.
    std::shared_ptr<Config> const& config() const { return _config; }

    // The default header bits (BIT_RD).
    Bits const& bits() const { return _bits; }

    // The engine (shared by copies).
    Core& core() const { return *_core; }

protected:
    std::shared_ptr<Core> _core;
    std::shared_ptr<Config> _config;
    Bits _bits;
};

} // namespace DNS
