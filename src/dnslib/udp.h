#pragma once

#include "dnslib/loop.h"
#include "dnslib/socket.h"

#include <cstddef>

// A UDP socket that sends queries to name servers and queues the answers.
//
// The socket is opened by its first send and closed when its last
// subscriber leaves; the lookup engine gives every query a socket of its own,
// so every query leaves from a new, random local port.
// Not copyable; the loop's thread only.

namespace DNS {

class Query;

class Udp : public Socket, private Monitor {
public:
    // A closed socket.
    Udp(Loop* loop, Socket::Handler* handler) : Socket(handler), _loop(loop) {}
    ~Udp() override { close(); }

    // Opens a non-blocking socket of the version's family (true when open
    // already); false on failure.
    bool open(int version);

    // Unregisters and closes; queued messages are dropped.
    void close();

    // A UDP socket closes when its last subscriber leaves.
    void reset() override { close(); }

    // Opens the socket when needed and sends the query to the server's name
    // server port; the socket to subscribe to, or null on failure.
    Inbound* send(Ip const& server, Query const& query);

    bool opened() const { return _fd >= 0; }
    // The version of the open socket's family, 0 when closed.
    int version() const { return _fd >= 0 ? _version : 0; }

    // Send and receive buffer sizes set on opening (0: the system's).
    void buffersize(size_t size) { _buffersize = size; }
    size_t buffersize() const { return _buffersize; }
    bool setintopt(int option, int value);

private:
    // Reads every pending datagram.
    void notify() override;

    Loop* _loop;
    void* _watcher = nullptr;
    int _fd = -1;
    int _version = 0;
    size_t _buffersize = 0;
};

} // namespace DNS
