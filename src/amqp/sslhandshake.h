#pragma once

#include "amqp/sslcontext.h"
#include "amqp/sslwrapper.h"
#include "amqp/tcpoutbuffer.h"
#include "amqp/tcpstate.h"

#include <cstdint>
#include <memory>
#include <string>

// The client side of a TLS handshake on a connected socket: the state that
// follows the resolver for a secure (amqps) address.
//
// The broker's certificate is checked during the handshake: its chain must
// lead to a CA of the system's default trust store or of the CA file given
// (the address option "cacertfile" or the environment, see TcpConnection),
// and it must name the host that was asked for (an IP address must be in
// it as such; a wildcard only stands for a whole left-most label). TLS 1.2
// is the oldest version offered. The host name also goes out as the server
// name (SNI), except for an IP address.
//
// It is built in two steps so that nothing is reported, and no socket is
// closed, before the connection is known to go ahead: the constructor makes
// the TLS context and connection object for the socket (it throws on
// failure, and the resolver reports the text); the handler then sees the
// object (onSecuring) and may refuse it; start() takes the socket and the
// queued data over and begins. Each readiness report then advances the
// handshake: success leads to AMQP::SslConnected when the handler's
// onSecured() accepts the peer, and to AMQP::SslShutdown (after "TLS
// connection has been rejected") when it does not; a failure is reported
// with its reason (for a refused certificate, the verification's own
// reason) and leads to AMQP::TcpClosed.
//
// Data sent meanwhile is queued and written first once connected.
// Ownership: owns the context, the connection object and, after start(),
// the socket. Thread safety: the event loop's thread only. Not copyable.

namespace AMQP {

class SslHandshake final : public TcpExtState {
public:
    // A TLS client for `socket` (not yet owned) that checks the peer against
    // `hostname`, trusting the default store and `caFile` (empty: none).
    // Raises std::runtime_error: "failed to construct ssl context", "failed
    // to construct ssl structure", "failed to set the minimum TLS version",
    // "failed to load CA file <file>", "failed to set the host name to
    // verify", "failed to associate filedescriptor with ssl socket".
    SslHandshake(TcpParent* parent, int socket, const std::string& hostname, const std::string& caFile);

    // The connection object, for the handler's onSecuring().
    ssl_st* ssl() const { return _ssl; }
    // Takes the socket of `previous` and the queued data over and waits for
    // the socket to be writable. REQUIRES: previous holds the socket given
    // to the constructor.
    void start(TcpExtState* previous, TcpOutBuffer&& buffer);

    uint64_t queued() const override { return _out.size(); }
    bool closing() const override { return _closed; }
    std::unique_ptr<TcpState> process(const Monitor& monitor, int fd, int events) override;
    void send(const char* data, size_t size) override { _out.add(data, size); }
    // Remembered: the connected state then sends what is queued and shuts down.
    void close() override { _closed = true; }

private:
    SslContext _context;
    SslWrapper _ssl;
    TcpOutBuffer _out;
    bool _closed = false;
};

} // namespace AMQP
