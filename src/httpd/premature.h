#pragma once

#include "event/watchable.h"
#include "network/netaddress.h"
#include "network/tcphandler.h"
#include "network/tcpsocket.h"

// Premature is a connection of the HTTP server before and around its
// requests, as handlers see it when it is accepted, proxied or failing: its
// socket, its two ends and whether it is secure. Connection derives from it
// and adds the requests.
//
// States (state()):
//   0 Handshake   TLS handshake not finished
//   1 Waiting     waiting for a request head
//   2 ChunkSize   chunked body: waiting for a size line
//   3 ChunkData   chunked body: inside a chunk
//   4 Body        body of known length
//   5 Closed      closing; received bytes are dropped
//   6 Pending     request handed to the handler, response pending
//   7 Unexpected  bytes arrived while the response was pending
//   8 Lost        connection lost while the response was pending
//
// Ownership: a connection owns its socket and deletes itself when it ends
// (see Connection). Anyone who keeps a pointer across loop events takes an
// Event::Monitor on it (it is Watchable) and checks it before use.
//
// Thread safety: the loop thread of its server only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Httpd {

class Premature : public Network::TcpHandler, public Event::Watchable {
public:
    enum State {
        Handshake = 0,
        Waiting = 1,
        ChunkSize = 2,
        ChunkData = 3,
        Body = 4,
        Closed = 5,
        Pending = 6,
        Unexpected = 7,
        Lost = 8,
    };

    Premature(Premature const&) = delete;
    Premature& operator=(Premature const&) = delete;

    // The connection's socket.
    Network::TcpSocket* socket() { return &_socket; }
    Network::TcpSocket const* socket() const { return &_socket; }

    // The local end (as a PROXY header tells it, after one).
    Network::NetAddress const& local() const { return _local; }

    // The remote end (as a PROXY header tells it, after one).
    Network::NetAddress const& peer() const { return _peer; }

    int state() const { return _state; }

    // TLS, or reported as TLS by a PROXY header.
    bool secure() const { return _secure; }

    // Closes: true at once when closing already; a lost connection whose
    // response was pending is deleted (the call must be the last use);
    // otherwise the socket starts an orderly close (queued output is sent
    // first), and true tells that it did.
    bool close();

protected:
    // Accepts the pending connection of `listening` on `loop` and reads both
    // ends. Throws std::runtime_error when accepting or reading them fails.
    Premature(Event::Loop* loop, Network::TcpSocket* listening, bool secure);
    ~Premature() override;

    Network::TcpSocket _socket;
    Network::NetAddress _local;
    Network::NetAddress _peer;
    int _state = Waiting;
    bool _secure;
};

} // namespace Quillmere::Httpd
