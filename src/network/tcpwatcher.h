#pragma once

#include <cstddef>
#include <sys/uio.h>

// TcpWatcher is the base of the objects that do the work of one phase of a
// TcpSocket's life (connecting, connected, listening, TLS). The socket owns
// its current watcher and forwards its calls to it; the watcher ends each
// loop event with at most one report to the socket.
//
// The default of every operation is "not supported here": false, 0 or
// nothing. Not copyable; the socket updates the back pointer when it moves.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {

class TcpSocket;

class TcpWatcher {
public:
    // REQUIRES: socket outlives the watcher (it owns it).
    explicit TcpWatcher(TcpSocket* socket) : _socket(socket) {}
    TcpWatcher(TcpWatcher const&) = delete;
    TcpWatcher& operator=(TcpWatcher const&) = delete;
    virtual ~TcpWatcher() = default;

    // Stops every loop watcher; the queues and the descriptor stay.
    virtual bool detach() { return false; }

    // Restarts the loop watchers on `loop`, keeping remaining time-outs.
    virtual bool attach(Event::Loop*) { return false; }

    // Starts an orderly close; true when a report will follow.
    virtual bool close() { return false; }

    // True when TLS may start now (connected, nothing queued, not closing).
    virtual bool tlsStartable() { return false; }

    // Sends or queues bytes (see TcpSocket::write); returns the count taken.
    virtual size_t write(char const*, size_t, bool) { return 0; }

    // Writes the pieces one by one with the same flag until one is not taken
    // whole; returns the sum.
    virtual size_t write(iovec const* vector, size_t count, bool buffer);

    // Queues bytes without trying to send them first.
    virtual size_t buffer(char const*, size_t) { return 0; }

    // Queues the pieces less their first `skip` bytes through
    // buffer(char const*, size_t); returns the sum.
    virtual size_t buffer(iovec const* vector, size_t count, size_t skip);

    // Asks for one onWritable report.
    virtual bool wait() { return false; }

    // Offers buffered received bytes to the handler again.
    virtual void report() {}

    // Writes the whole queue with blocking calls (socket made blocking).
    virtual bool flush() { return false; }

    TcpSocket* socket() const { return _socket; }

    // Called by the socket when it is moved.
    void socket(TcpSocket* socket) { _socket = socket; }

protected:
    TcpSocket* _socket;
};

} // namespace Quillmere::Network
