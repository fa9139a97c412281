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
// The constructor starts at once: the host name is resolved and connected on
// a thread of its own, then the socket is handed to the event loop. The
// handler is told which descriptors to watch (TcpHandler::monitor) and calls
// process() whenever one is ready; received bytes go to the AMQP connection,
// whose output is written to the socket. Channels are opened on it with
// AMQP::TcpChannel.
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

    // false: graceful AMQP close; true: fail at once ("connection
    // prematurely closed by client") and drop the socket.
    bool close(bool immediate = false);
    // A watched descriptor is ready for `events` (AMQP::readable, AMQP::writable).
    void process(int fd, int events);
    // The socket, or -1 while there is none.
    int fileno() const { return _state->fileno(); }
    // Bytes waiting to be sent.
    uint64_t queued() const { return _state->queued(); }
    // The transport has ended.
    bool closed() const { return _state->closed(); }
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
