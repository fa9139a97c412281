#pragma once

#include "amqp/connectionimpl.h"

#include <cstdint>
#include <string>

// AMQP::Connection (the broker protocol's, not an HTTP or TLS connection): an
// AMQP 0-9-1 connection, independent of any transport.
//
// The owner hands it the bytes its transport received (parse()) and sends
// what the connection hands to the handler's onData(). The connection runs
// the handshake (protocol header, Start/StartOk, Tune/TuneOk, Open/OpenOk),
// holds frames back until it is ready, keeps the registry of channels, and
// ends either gracefully (close()) or at once (fail()).
//
// Memory: the handler is not owned and must outlive the connection.
// Thread safety: one thread only (the event loop's). Not copyable.

namespace AMQP {

class Buffer;
class ChannelImpl;
class Login;

class Connection {
public:
    // Sends the protocol header at once through handler->onData().
    Connection(ConnectionHandler* handler, const Login& login, const std::string& vhost);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection() = default;

    // Processes whole frames from `buffer`; returns the bytes consumed.
    uint64_t parse(const Buffer& buffer) { return _implementation.parse(buffer); }
    uint64_t parse(const char* data, size_t size);
    // Graceful close: every channel closed, then Connection.Close.
    bool close() { return _implementation.close(); }
    // Immediate failure of every channel, without notifying the handler.
    bool fail(const char* message) { return _implementation.fail(message); }
    // Accepts new work: not closing or closed, and no close requested.
    bool usable() const { return _implementation.usable(); }
    uint32_t maxFrame() const { return _implementation.maxFrame(); }
    // Bytes parse() needs to see before it can make progress.
    uint32_t expected() const { return _implementation.expected(); }
    // Sends one heartbeat frame.
    bool heartbeat() { return _implementation.heartbeat(); }
    // The state number: 0 protocol, 1 handshake, 2 connected, 3 closing, 4 closed.
    int state() const { return _implementation.state(); }

private:
    friend class ChannelImpl;
    ConnectionImpl _implementation;
};

} // namespace AMQP
