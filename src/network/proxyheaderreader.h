#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "network/proxyheader.h"

#include <cstddef>
#include <optional>
#include <string>

// ProxyHeaderReader reads the PROXY header (version 2) that a load balancer
// sends first on a connection it relays, without ever blocking the loop.
//
// While it reads, the socket is detached from its loop and the reader
// watches the descriptor itself, reading only the bytes of the header that
// are still missing: the bytes behind the header (a request, or the first
// bytes of a TLS handshake) stay in the kernel for the socket's own reader.
// A one-shot loop timer (libev timers run on the monotonic clock) bounds the
// whole read; a peer that sends something other than a header is refused at
// the first byte that cannot belong to one. Either way the socket is resumed
// on its loop before the handler hears the outcome, once:
//
//   onReceived   the whole header is in
//   onFailed     "HAProxy header is not available" (the peer closed within
//                the fixed part), "HAProxy header was not available" (within
//                the address block), "Haproxy value vector was malformed or
//                incomplete" (within the TLVs, or the time ran out there),
//                "HAProxy header is not correct", or the system's text of a
//                read error or of ETIMEDOUT when the time ran out before the
//                TLVs
//
// Ownership: the creator owns the reader and may destroy it at any time,
// also inside the handler's calls (after which the reader touches nothing of
// its own). The socket and the handler are not owned and must outlive the
// reader, and the socket must not be moved while it reads. Destroying a
// reader that has not reported resumes the socket.
//
// Thread safety: used on the thread of the socket's loop only. Not copyable.

namespace Quillmere::Network {

class TcpSocket;

class ProxyHeaderReader : private Event::IoHandler, private Event::TimerHandler {
public:
    // Receives the outcome. The header lives only during the call.
    class Handler {
    public:
        virtual void onReceived(ProxyHeaderReader* reader, TcpSocket* socket, ProxyHeader const& header) = 0;
        virtual void onFailed(ProxyHeaderReader* reader, TcpSocket* socket, char const* message) = 0;

    protected:
        ~Handler() = default;
    };

    // Starts reading within `timeout` seconds. Throws std::runtime_error
    // "socket should be connected" when the socket is not connected on a
    // loop; the socket is then left as it was.
    ProxyHeaderReader(TcpSocket* socket, double timeout, Handler* handler);

    ProxyHeaderReader(ProxyHeaderReader const&) = delete;
    ProxyHeaderReader& operator=(ProxyHeaderReader const&) = delete;

    ~ProxyHeaderReader() override;

    // True until the outcome has been reported.
    bool reading() const { return _reading; }

private:
    enum Outcome { waiting, complete, failed };

    // Both contain every failure of the reader's own work in the reader;
    // only the handler's calls are outside.
    void onReadable(int fd) override;
    void onExpired() override;

    // Reads what the descriptor has of the missing bytes. Throws the
    // header's parse errors.
    Outcome step(int fd);
    // Releases the socket and tells the handler; the last thing done.
    void report(Outcome outcome);
    // Stops both watchers and hands the socket back to its own watcher.
    void release();

    TcpSocket* _socket;
    Handler* _handler;
    Event::IoWatcher _io;
    Event::TimerWatcher _timer;
    std::string _bytes;                 // the header bytes read so far
    size_t _needed;                     // the header's size as far as known
    std::optional<ProxyHeader> _header; // the parsed header, until reported
    std::string _error;                 // the failure, until reported
    bool _reading = true;
};

} // namespace Quillmere::Network
