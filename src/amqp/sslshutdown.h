#pragma once

#include "amqp/sslwrapper.h"
#include "amqp/tcpstate.h"

#include <memory>

// The end of a TLS connection: sends the own close alert, then waits for the
// peer's, and ends in AMQP::TcpClosed either way, without reporting errors
// (the connection's end was decided already). Data is neither sent nor
// parsed any more. How long the peer may take is the owner's business
// (LibEvHandler's close limit), as for the plain transport.
//
// Ownership: owns the socket and the TLS connection object. Thread safety:
// the event loop's thread only. Not copyable.

namespace AMQP {

class SslShutdown final : public TcpExtState {
public:
    // Takes over the socket of `previous` and the TLS object; waits for the
    // socket to be writable.
    SslShutdown(TcpExtState* previous, SslWrapper&& ssl);

    bool closing() const override { return true; }
    std::unique_ptr<TcpState> process(const Monitor& monitor, int fd, int events) override;

private:
    SslWrapper _ssl;
};

} // namespace AMQP
