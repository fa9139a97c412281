#pragma once

#include <cstdint>

// The callback interface of an AMQP::TcpConnection's user.
//
// A transport failure arrives in a fixed order: onError() (only while the
// AMQP connection was still open), onLost() (when an established socket was
// closed), onDetached() (always last: the connection will not call again and
// may be destroyed). monitor() asks the handler to watch a descriptor for
// AMQP::readable and/or AMQP::writable, or to stop watching it (0); it may be
// called with 0 after onDetached(). All operations but monitor() have
// defaults; the libev adapter (AMQP::LibEvHandler) supplies onNegotiate(),
// onDetached() and monitor(). Callbacks may destroy the connection. A
// callback that throws, under the libev adapter, fails the connection with
// the exception's text (onError, onLost, onDetached follow) and is reported
// through the process's failure hook (event/failure.h).

struct ssl_st;

namespace AMQP {

using SSL = ::ssl_st;

class Table;
class TcpConnection;

class TcpHandler {
public:
    virtual ~TcpHandler() = default;

    virtual void onAttached(TcpConnection*) {}
    virtual void onConnected(TcpConnection*) {}
    // A TLS object was made (secure addresses); false refuses the connection.
    virtual bool onSecuring(TcpConnection*, SSL*) { return true; }
    // The TLS handshake succeeded; false refuses the connection.
    virtual bool onSecured(TcpConnection*, const SSL*) { return true; }
    virtual void onProperties(TcpConnection*, const Table& server, Table& client)
    {
        (void)server;
        (void)client;
    }
    // The broker's proposed heartbeat interval; the answer is used.
    virtual uint16_t onNegotiate(TcpConnection*, uint16_t interval) { return interval; }
    virtual void onReady(TcpConnection*) {}
    virtual void onHeartbeat(TcpConnection*) {}
    virtual void onError(TcpConnection*, const char* message) { (void)message; }
    virtual void onClosed(TcpConnection*) {}
    virtual void onBlocked(TcpConnection*, const char* reason) { (void)reason; }
    virtual void onUnblocked(TcpConnection*) {}
    virtual void onLost(TcpConnection*) {}
    virtual void onDetached(TcpConnection*) {}
    // Watch `fd` for `events` from now on (0: stop watching it).
    virtual void monitor(TcpConnection* connection, int fd, int events) = 0;
};

} // namespace AMQP
