#pragma once

#include <cstddef>
#include <cstdint>

// The callback interface through which an AMQP::Connection reaches its
// transport and its user. Every call passes the connection facade first.
// onData() must be implemented (it carries the bytes to be sent, and is
// called already from inside the Connection constructor); all other
// operations default to doing nothing. A handler may destroy the connection
// inside any callback; the connection notices through its monitor.

namespace AMQP {

class Connection;
class Table;

class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;

    // Connection.Start: the broker's properties; `client` may be filled with
    // properties of one's own (keys set here are not overwritten).
    virtual void onProperties(Connection*, const Table& server, Table& client)
    {
        (void)server;
        (void)client;
    }
    // The broker proposes a heartbeat interval in seconds; the answer is used
    // (0: no heartbeats).
    virtual uint16_t onNegotiate(Connection*, uint16_t interval)
    {
        (void)interval;
        return 0;
    }
    // Bytes to be sent to the broker, in order.
    virtual void onData(Connection* connection, const char* buffer, size_t size) = 0;
    // The broker sent a heartbeat.
    virtual void onHeartbeat(Connection*) {}
    // The connection failed (a protocol error, or the broker closed it).
    virtual void onError(Connection*, const char* message) { (void)message; }
    // The handshake completed.
    virtual void onReady(Connection*) {}
    // A graceful close completed.
    virtual void onClosed(Connection*) {}
    virtual void onBlocked(Connection*, const char* reason) { (void)reason; }
    virtual void onUnblocked(Connection*) {}
};

} // namespace AMQP
