#pragma once

#include "dnslib/bits.h"
#include "dnslib/loop.h"
#include "dnslib/sockets.h"
#include "dnslib/watchable.h"

#include <arpa/nameser.h>
#include <cstddef>
#include <deque>
#include <memory>
#include <set>

// The lookup engine behind a resolver context.
//
// It decides how a lookup is answered (hosts table, name servers, search
// list), keeps every running lookup in one of three queues (waiting for
// capacity, running with sends left, exhausted and waiting for an answer or
// its time-out), limits the lookups in flight, drives retries and time-outs
// from one timer of the loop, and hands received answers from its sockets to
// the lookups waiting for them. Handlers are called from that timer only,
// never from inside query().
//
// The engine owns its lookups; searches own themselves (the engine ends any
// that are left when it goes). Destroying the engine ends every lookup
// without a callback. Any handler call may destroy the engine.
// The loop's thread only; not copyable.

namespace DNS {

class Config;
class Handler;
class Ip;
class Lookup;
class Operation;
class Query;
class SearchLookup;

class Core : private Timer, private Watchable, private Sockets::Handler {
public:
    // REQUIRES: the loop outlives the engine.
    explicit Core(Loop* loop);
    Core(Core const&) = delete;
    Core& operator=(Core const&) = delete;
    ~Core() override;

    // At most this many lookups in flight (1 to 32768; default 1024).
    void capacity(size_t n);
    size_t capacity() const { return _capacity; }

    // Lookups started and not finished.
    size_t inflight() const { return _inflight; }

    // Starts a lookup of a name; null when no query can be built for it.
    // A lookup that the hosts table answers is built at once, and an error in
    // building it propagates.
    Operation* query(std::shared_ptr<Config> const& config, char const* name, ns_type type, Bits const& bits, DNS::Handler* handler);

    // Starts a reverse lookup of an address.
    Operation* query(std::shared_ptr<Config> const& config, Ip const& ip, Bits const& bits, DNS::Handler* handler);

    // Whether a lookup of the name walks the search list.
    static bool searchable(std::shared_ptr<Config> const& config, char const* name, DNS::Handler* handler);

    // Takes ownership of a lookup and queues it; returns it.
    Lookup* add(Lookup* lookup);

    // A lookup finished or was cancelled: it no longer counts as in flight.
    void release(Lookup* lookup);

    // Sends over UDP to the server; the socket to subscribe to, or null.
    Inbound* datagram(Ip const& server, Query const& query);

    // A TCP connection to the server; null when none can be had.
    Connecting* connect(Ip const& server, Connector* connector);

    // Searches register while they live, so that the engine can end them.
    void adopt(SearchLookup* search) { _searches.insert(search); }
    void forget(SearchLookup* search) { _searches.erase(search); }

private:
    using Queue = std::deque<std::shared_ptr<Lookup>>;

    void expire() override;
    void onActive(Sockets* sockets) override;

    double delay(double now) const;
    void timer(double seconds);
    void reschedule(double now) { timer(delay(now)); }
    bool process(Watcher& watcher, std::shared_ptr<Lookup> const& lookup, double now);
    void proceed(Watcher& watcher, double now);
    void count(Lookup* lookup);

    Loop* _loop;
    Sockets _ipv4;
    Sockets _ipv6;
    Queue _running;
    Queue _waiting;
    Queue _exhausted;
    void* _timer = nullptr;
    bool _immediate = false;
    size_t _capacity = 1024;
    size_t _maxcalls = 64;
    size_t _inflight = 0;
    std::set<SearchLookup*> _searches;
    bool _dying = false;
};

} // namespace DNS
