#pragma once

#include "amqp/sslwrapper.h"
#include "amqp/tcpinbuffer.h"
#include "amqp/tcpoutbuffer.h"
#include "amqp/tcpstate.h"

#include <cstdint>
#include <memory>
#include <string>

// AMQP frames inside an established TLS connection.
//
// Writes go out at once while nothing is queued; what libssl cannot take
// yet is queued and repeated from the queue's copy when the socket is
// ready. Reads take no more than the AMQP parser expects and drain what
// libssl has already decrypted before waiting for the socket again. Since a
// TLS read may need to write and a write may need to read, `state` remembers
// which operation waits for the socket.
//
// close() finishes sending, then moves to AMQP::SslShutdown (the closing
// alerts); from close() on nothing more is parsed or queued: what the peer
// still sends is read and dropped, later send() calls are dropped. The
// peer's own close alert ends the state as well: when close() had not been
// called the loss is reported first ("connection closed by peer"), since
// the AMQP connection was still open. Any other TLS failure is reported
// with its reason and leads to AMQP::TcpClosed. A failure found inside
// send() (called from the AMQP connection, where no report may be made) is
// reported by the next readiness report.
//
// Ownership: owns the socket, the TLS connection object and both buffers.
// Thread safety: the event loop's thread only. Not copyable.

namespace AMQP {

class SslConnected final : public TcpExtState {
public:
    // What the next readiness report is for.
    enum State {
        state_idle = 0,      // no libssl operation waits
        state_sending = 1,   // an SSL_write must be repeated
        state_receiving = 2, // an SSL_read must be repeated
        state_error = 3,     // failed: the next report ends the state
    };

    // Takes over the socket of `previous`, the TLS object and the queued
    // data; `closed` carries a close() made during the handshake.
    SslConnected(TcpExtState* previous, SslWrapper&& ssl, TcpOutBuffer&& buffer, bool closed = false);

    uint64_t queued() const override { return _out.size(); }
    bool closing() const override { return _closed; }
    uint64_t buffered() const override { return _in.size(); }
    std::unique_ptr<TcpState> process(const Monitor& monitor, int fd, int events) override;
    void send(const char* data, size_t size) override;
    void close() override;
    // The input buffer grows to `size` after the next parse.
    void maxframe(size_t size) override { _reallocate = size; }

    State state() const { return _state; }
    size_t capacity() const { return _in.capacity(); }

private:
    // Flushes the queue; `chain`: may read afterwards (a read never chains
    // back to a write, so neither recurses).
    std::unique_ptr<TcpState> write(const Monitor& monitor, bool chain);
    // Reads and parses until libssl holds nothing decrypted; `chain`: may
    // write afterwards.
    std::unique_ptr<TcpState> receive(const Monitor& monitor, bool chain);
    // Hands the input to the parser; false when the connection is gone.
    bool parse(const Monitor& monitor);
    // After an operation that did not complete: sets the state and what to
    // watch; false (state_error, the text kept) for a failure.
    bool repeat(State state, int error);
    // The same, then reports a failure or moves on to the shutdown.
    std::unique_ptr<TcpState> repeat(const Monitor& monitor, State state, int error);
    std::unique_ptr<TcpState> proceed();
    std::unique_ptr<TcpState> fail(const Monitor& monitor);
    std::unique_ptr<TcpState> peerClosed(const Monitor& monitor);

    SslWrapper _ssl;
    TcpOutBuffer _out;
    TcpInBuffer _in;
    State _state = state_idle;
    bool _closed = false;
    uint64_t _reallocate = 0;
    std::string _failure;
};

} // namespace AMQP
