#pragma once

#include "amqp/address.h"
#include "amqp/connection.h"
#include "amqp/connectionhandler.h"
#include "amqp/tcphandler.h"
#include "amqp/tcpparent.h"
#include "amqp/tcpstate.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// One AMQP connection over TCP, without an event loop of its own.
//
// The constructor sets the connection up: the host name is resolved and
// connected on a thread of its own once the event loop runs (its first
// readiness report; a broker's time for the handshakes runs from its
// accept), then the socket is handed to the event loop. The handler is told
// which descriptors to watch (TcpHandler::monitor) and calls process()
// whenever one is ready; received bytes go to the AMQP connection, whose
// output is written to the socket. Channels are opened on it with
// AMQP::TcpChannel.
//
// A secure address (amqps) runs AMQP inside TLS (SslHandshake, SslConnected,
// SslShutdown): the broker's certificate must chain to the system's default
// trust store or to the CA file named by the address option "cacertfile"
// (else by the environment variable GLIMMERANT_AMQP_CACERTFILE), and must
// name the address's host; a refusal reaches onError with its reason. libssl
// is reached through AMQP::openssl() (amqp/openssl.h). libssl writes to the
// socket with write(), so the process must ignore SIGPIPE (the service's exit
// watcher does).
//
// After an error (the broker's Connection.Close, a protocol error) the AMQP
// connection takes nothing more: the transport finishes sending (the answer
// to the broker's close), shuts its write side down and only waits for the
// peer's end, dropping whatever still arrives. The handler bounds that wait
// (LibEvHandler's close limit) with fail(), which never reports a second
// onError. So onDetached() always comes, and comes last.
//
// Memory: the handler is not owned and must outlive the connection (or the
// connection's onDetached()). The connection may be destroyed inside any of
// its handler's callbacks. Destroying it never waits for the resolver thread.
// Thread safety: the event loop's thread only. Not copyable.

namespace AMQP {

class TcpConnection : public ConnectionHandler, public Watchable, public TcpParent {
public:
    // Raises std::runtime_error when the resolver's pipe or thread cannot be made.
    TcpConnection(TcpHandler* handler, const Address& address);
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection() override;

    // false: graceful AMQP close; true: fail("connection prematurely closed
    // by client").
    bool close(bool immediate = false);
    // Ends the connection at once: channels fail with `message`, the handler
    // hears onError(message) when the AMQP connection had not failed or
    // closed yet, then onLost() and onDetached(); the socket is closed.
    // Always true.
    bool fail(const char* message);
    // A watched descriptor is ready for `events` (AMQP::readable,
    // AMQP::writable). An exception from a callback leaves the connection
    // consistent and passes on to the caller, which decides (LibEvHandler
    // fails the connection with its text).
    void process(int fd, int events);
    // The socket, or -1 while there is none.
    int fileno() const { return _state->fileno(); }
    // Bytes waiting to be sent.
    uint64_t queued() const { return _state->queued(); }
    // The transport has ended.
    bool closed() const { return _state->closed(); }
    // Ending without having ended: the transport was told to close (it sends
    // what is queued, then waits only for the peer's end, dropping reads) or
    // its AMQP connection is over.
    bool closing() const
    {
        return !_state->closed() && (_state->closing() || _connection.state() == ConnectionImpl::state_closed);
    }
    // Received bytes waiting for the parser (at most one frame).
    uint64_t buffered() const { return _state->buffered(); }
    // Sends one heartbeat frame.
    bool heartbeat() { return _connection.heartbeat(); }
    // The AMQP connection that channels are opened on.
    Connection* connection() { return &_connection; }
    const Connection* connection() const { return &_connection; }

private:
    // ConnectionHandler
    void onProperties(Connection*, const Table& server, Table& client) override;
    uint16_t onNegotiate(Connection*, uint16_t interval) override;
    void onData(Connection*, const char* buffer, size_t size) override;
    void onHeartbeat(Connection*) override;
    void onError(Connection*, const char* message) override;
    void onReady(Connection*) override;
    void onClosed(Connection*) override;
    void onBlocked(Connection*, const char* reason) override;
    void onUnblocked(Connection*) override;

    // TcpParent
    void onConnected(TcpState* state) override;
    bool onSecuring(TcpState* state, SSL* ssl) override;
    bool onSecured(TcpState* state, const SSL* ssl) override;
    uint64_t onReceived(TcpState* state, const Buffer& buffer) override;
    void onIdle(TcpState* state, int fd, int events) override;
    void onError(TcpState* state, const char* message, bool connected) override;
    void onLost(TcpState* state) override;
    uint32_t expected() override { return _connection.expected(); }

    // Replaces the current state; one replaced while it runs lives on until
    // its process() has returned.
    void replace(std::unique_ptr<TcpState> state);
    // Destroys replaced states once no process() call runs any more.
    void release(const Monitor& monitor);
    void detach();

    TcpHandler* _handler;
    std::vector<std::pair<int, int>> _watched;
    bool _lost = false;
    bool _detached = false;
    int _busy = 0;
    std::vector<std::unique_ptr<TcpState>> _retired;
    std::unique_ptr<TcpState> _state;
    Connection _connection;
};

} // namespace AMQP
