#pragma once

#include "browse/connector.h"
#include "browse/postdata.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

// Context is the front of the download client: it downloads URLs (GET and
// POST, Download and Post) over HTTP and HTTPS, and keeps one host queue
// (Queue) per remote host: the queue looks the host up through the
// resolver, holds the requests that wait, allows at most hostLimit()
// connections per host, fails over from one address to the next, and
// passes a kept-alive connection straight on to the next request for the
// same host, TLS flag and port. Connections are made, counted against the
// global limit and checked against the deny and allow lists by the
// connector (Connector, Base).
//
// Keep-alive: a connection whose response allowed it and that no request
// waits for is parked for idle() seconds (4 by default) and serves the
// next request to the same host, TLS flag, port and proxy route, within
// that time; parked connections do not keep the loop running, at most
// hostLimit() of them are parked per host, and they count against the
// global limit like any connection, so one that is parked longest makes
// room when a new connection needs a place. A request reuses a connection
// only when it may be repeated (a download's GET, not a POST), because a
// server may close a parked connection just as a request goes out: the
// request is then sent again on a new connection. A connection goes on
// only after a response that ended exactly where its framing says, with
// nothing more come (connection.h). A reused connection goes to the
// address its host had when it was made, which the lists allowed then; a
// host whose parked connections outlive the time-to-live of its addresses
// is looked up again and its parked connections closed.
//
// Hosts: a request for "Example.COM" and one for "example.com" share a
// queue and its lookups; a request for an IP literal makes a queue keyed by
// the address's standard text, with that one address and no lookup. A
// host whose lookups ended without an address fails every waiting request
// with "IP lookup error", and a later request looks it up afresh. The
// context keeps no addresses once a host's queue is empty.
//
// Bounds: a response body larger than maxBody() bytes (a declared length,
// or the bytes that arrive) fails its download ("response too large").
// Memory for a body is taken as bytes arrive, never from a declared length.
//
// Destroying the context ends everything it has started before the
// destructor returns: each download's downloader hears onFailed(0,
// "operation cancelled") (a handler given to connect() hears
// onFailed("operation cancelled")), lookups are cancelled and connections
// closed. Requests made from inside those reports fail from the loop with
// the same text. The context must not be destroyed from inside one of its
// own callbacks.
//
// Ownership: the context owns its queues and its downloads (each of which
// also ends by itself); the loop, the resolver, the cache and every handler
// and downloader must outlive their use. Thread safety: the loop's thread
// only. Not copyable.

namespace DNS {
class Context;
}

namespace Quillmere::Browse {

class Cache;
class Download;
class Downloader;
class Queue;
class Stats;
class Url;

class Context : public Connector {
public:
    // Connections per host.
    static constexpr uint64_t defaultHostLimit = 2;

    // Seconds a kept-alive connection is parked: below the 5 seconds after
    // which common servers (Apache httpd, Node.js) close an idle
    // connection, so that the client mostly lets go first.
    static constexpr double defaultIdle = 4.0;

    // The largest response body, bytes.
    static constexpr uint64_t defaultMaxBody = uint64_t(128) << 20;

    // A client on `loop` whose connections bind to `local`, resolving
    // through `resolver`, with an optional response cache (null: none).
    // Empty deny and allow lists, no proxy.
    Context(Event::Loop* loop, DNS::Ip const& local, DNS::Context& resolver, Cache* cache);
    ~Context() override;

    // Starts a GET of `url` for `downloader`, following at most
    // `redirects` redirects; the handle aborts it (the downloader then hears
    // nothing). Never null; every failure reaches the downloader from the
    // loop.
    Operation* download(Url url, Downloader* downloader, unsigned long redirects);

    // The same as a POST with `data` as its body.
    Operation* download(Url url, PostData data, Downloader* downloader, unsigned long redirects);

    // One request to the server of a "http://" or "https://" URL (scheme
    // ignoring case): `handler` gets a connection from the host's queue
    // (and hears onAvailable when it may write its request). With `reuse`
    // that may be a kept-alive connection, and the request is written again
    // on a new connection when the server turns out to have closed the
    // kept-alive one before answering: only for requests that may be
    // repeated. Any other scheme fails with "Protocol not supported" from
    // the loop. Never null.
    using Connector::connect;
    Operation* connect(Url const& url, Handler* handler, bool reuse = true);

    // One request to `host` at `port`, TLS when `secure`, through the
    // host's queue (made when there is none), `reuse` as for connect. Null
    // when the context is going away.
    Operation* add(Dns::Hostname host, unsigned short port, bool secure, Handler* handler, bool reuse = true);

    // A queue leaves the list (from its destructor).
    void remove(Queue* queue);

    // Installs a proxy whose address is looked up again on the loop
    // (DynamicVia); false, with the proxy in place before kept, when its
    // first lookup fails.
    using Connector::proxy;
    bool proxy(Proxy const& proxy) override;

    // Calls `visit` once for each queue, in creation order.
    void stats(std::function<void(Stats const&)> const& visit) const;

    // Requests holding a connection, in all queues or in the first queue of
    // a host (ASCII form, case ignored); 0 without such a queue.
    uint64_t connections() const;
    uint64_t connections(Dns::Hostname const& host) const;

    // Waiting requests, the same way.
    uint64_t queue() const;
    uint64_t queue(Dns::Hostname const& host) const;

    DNS::Context& resolver() const { return _resolver; }
    Cache* cache() const { return _cache; }

    // Connections per host.
    uint64_t hostLimit() const { return _limit; }

    // Seconds a kept-alive connection that no request waits for stays
    // parked for the next request to its host, TLS flag, port and proxy
    // route; 0 closes it at once. Queues made from then on use it.
    double idle() const { return _idle; }
    void idle(double seconds) { _idle = seconds; }

    // The largest response body a download takes, bytes.
    uint64_t maxBody() const { return _maxBody; }
    void maxBody(uint64_t bytes) { _maxBody = bytes; }

    // Whether the context is going away (its destructor runs).
    bool closing() const { return _closing; }

    // Downloads register while they may still call into the context.
    void enlist(Download* download) { _downloads.insert(download); }
    void unlist(Download* download) { _downloads.erase(download); }

protected:
    // Frees a place under the global limit by closing the connection that
    // has been parked longest, whatever its host; false when none is.
    bool vacate() override;

private:
    // Starts a download; when that throws, the download goes and the
    // exception passes on.
    Operation* launch(Download* download);

    // The first queue of a host, attached or not.
    Queue const* find(Dns::Hostname const& host) const;

    DNS::Context& _resolver;
    Cache* _cache;
    std::vector<Queue*> _queues;
    uint64_t _limit = defaultHostLimit;
    double _idle = defaultIdle;
    uint64_t _maxBody = defaultMaxBody;
    std::unordered_set<Download*> _downloads;
    bool _closing = false;
};

} // namespace Quillmere::Browse
