#pragma once

#include "dnslib/loop.h"
#include "dnslib/tcp.h"
#include "dnslib/udp.h"
#include "dnslib/watchable.h"

#include <cstddef>
#include <memory>
#include <vector>

// The sockets of one address family of a lookup engine: a UDP socket per
// query sent, and one TCP connection per name server in use.
//
// Every UDP query goes out on a socket of its own, so that each query has a
// fresh random source port; a socket is closed when its lookup no longer
// waits for it and swept from the set afterwards. Only when no new socket
// can be opened (a descriptor limit) does a query share an open one.
//
// The set owns its sockets; the loop must outlive it. Not copyable; the
// loop's thread only.

namespace DNS {

class Query;

class Sockets : private Watchable, private Tcp::Handler {
public:
    // Told when a socket of the set has something to deliver.
    class Handler {
    public:
        virtual void onActive(Sockets* sockets) = 0;

    protected:
        ~Handler() = default;
    };

    Sockets(Loop* loop, Handler* handler) : _loop(loop), _handler(handler) {}
    Sockets(Sockets const&) = delete;
    Sockets& operator=(Sockets const&) = delete;
    ~Sockets() override = default;

    // Sends a query over UDP; the socket to subscribe to, or null.
    Inbound* datagram(Ip const& server, Query const& query);

    // A TCP connection to the server for the connector: an existing one that
    // is usable, else a new one; null when none can be made.
    Connecting* connect(Ip const& server, Connector* connector);

    // Delivers what the sockets received until `max` lookups finished;
    // returns how many did. The set may be destroyed inside.
    size_t deliver(size_t max);

    // Whether any socket has something to deliver.
    bool active() const;

    // The number of UDP sockets and TCP connections held.
    size_t udps() const { return _udps.size(); }
    size_t tcps() const { return _tcps.size(); }

private:
    void onActive(Socket* socket) override;
    void onUnused(Tcp* tcp) override;
    // Drops the UDP sockets that were closed (not while delivering).
    void sweep();
    size_t deliverEach(size_t max, Watcher& watcher);

    Loop* _loop;
    Handler* _handler;
    std::vector<std::unique_ptr<Udp>> _udps;
    std::vector<std::shared_ptr<Tcp>> _tcps;
    int _delivering = 0;
};

} // namespace DNS
