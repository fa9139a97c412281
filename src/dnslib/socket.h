#pragma once

#include "dnslib/inbound.h"
#include "dnslib/ip.h"
#include "dnslib/watchable.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <sys/socket.h>
#include <utility>
#include <vector>

// The common part of the resolver's UDP sockets and TCP connections.
//
// What arrives is queued in the socket and the owning set is told that the
// socket is active; the lookup engine then delivers the queued messages from
// its timer (process), never from inside the socket's own event callback.
// A message reaches only the subscriber of its identifier and sender.
// Not copyable; the loop's thread only.

namespace DNS {

class Socket : public Inbound, public Watchable {
public:
    // Told when a socket has something to deliver.
    class Handler {
    public:
        virtual void onActive(Socket* socket) = 0;

    protected:
        ~Handler() = default;
    };

    explicit Socket(Handler* handler) : _handler(handler) {}
    ~Socket() override = default;

    // Queues a datagram with its sender's address. Senders other than an IPv4
    // or IPv6 address on the name-server port are dropped.
    void add(sockaddr const* sender, std::vector<unsigned char>&& message);

    // Queues a message from a known server.
    void add(Ip const& server, std::vector<unsigned char>&& message);

    // Delivers queued messages to their subscribers until `max` lookups have
    // finished; returns how many did. Messages that do not parse or that no
    // subscriber waits for are dropped. The socket may be destroyed inside.
    virtual size_t process(size_t max);

    // Whether something waits to be processed.
    virtual bool active() const { return !_received.empty(); }

    // A message with this identifier arrived (TCP sends a query that waited
    // for it).
    virtual void onReceivedId(uint16_t id);

protected:
    Handler* _handler;
    std::deque<std::pair<Ip, std::vector<unsigned char>>> _received;
};

} // namespace DNS
