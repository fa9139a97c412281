#pragma once

#include "amqp/tcphandler.h"

#include <cstdint>

// What a transport state (AMQP::TcpState) calls on its owner, the
// AMQP::TcpConnection. Any of these may destroy the owner; a state checks its
// monitor afterwards.

namespace AMQP {

class Buffer;
class TcpState;

class TcpParent {
public:
    virtual ~TcpParent() = default;

    // The TCP connection is established.
    virtual void onConnected(TcpState* state) = 0;
    // A TLS object was made; false refuses the connection.
    virtual bool onSecuring(TcpState* state, SSL* ssl) = 0;
    // The TLS handshake succeeded; false refuses the connection.
    virtual bool onSecured(TcpState* state, const SSL* ssl) = 0;
    // Bytes received; returns how many were consumed.
    virtual uint64_t onReceived(TcpState* state, const Buffer& buffer) = 0;
    // Watch `fd` for `events` from now on (0: stop watching it).
    virtual void onIdle(TcpState* state, int fd, int events) = 0;
    // The state failed; `connected` tells whether a socket had been connected.
    virtual void onError(TcpState* state, const char* message, bool connected) = 0;
    // An established socket was closed.
    virtual void onLost(TcpState* state) = 0;
    // How many bytes the AMQP parser needs.
    virtual uint32_t expected() = 0;
};

} // namespace AMQP
