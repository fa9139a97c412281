#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The replaceable states of an AMQP::TcpConnection: resolving and connecting
// (AMQP::TcpResolver), plain TCP (AMQP::TcpConnected), TLS beside it
// (AMQP::SslHandshake, AMQP::SslConnected, AMQP::SslShutdown), and the final
// AMQP::TcpClosed.
//
// process() returns the state that is to replace the current one, or null
// when nothing changes; a state whose monitor shows that the owner was
// destroyed during a callback returns null at once and touches nothing. A state that holds a socket
// (AMQP::TcpExtState) closes it in its destructor: it asks the parent to stop
// watching it, closes it and reports the loss. A new state can take the
// socket over from the old one, which then leaves it alone.
//
// Thread safety: the event loop's thread only. Not copyable.

namespace AMQP {

class Monitor;
class TcpParent;

class TcpState {
public:
    explicit TcpState(TcpParent* parent) : _parent(parent) {}
    explicit TcpState(const TcpState* state) : _parent(state->_parent) {}
    TcpState(const TcpState&) = delete;
    TcpState& operator=(const TcpState&) = delete;
    virtual ~TcpState() = default;

    // The socket, or -1.
    virtual int fileno() const { return -1; }
    // Bytes waiting to be sent.
    virtual uint64_t queued() const { return 0; }
    // The final state.
    virtual bool closed() const { return false; }
    // Told to close: it finishes sending, then only waits for the peer's end
    // (what still arrives is read and dropped, never parsed).
    virtual bool closing() const { return false; }
    // Received bytes held for the parser.
    virtual uint64_t buffered() const { return 0; }
    // A descriptor that the parent watches is ready for `events`.
    virtual std::unique_ptr<TcpState> process(const Monitor&, int, int) { return nullptr; }
    // Bytes to be sent.
    virtual void send(const char*, size_t) {}
    // Graceful end: finish sending, then end the connection.
    virtual void close() {}
    // The negotiated maximum frame size.
    virtual void maxframe(size_t) {}

protected:
    TcpParent* _parent;
};

class TcpClosed final : public TcpState {
public:
    explicit TcpClosed(TcpParent* parent) : TcpState(parent) {}
    explicit TcpClosed(const TcpState* state) : TcpState(state) {}
    bool closed() const override { return true; }
};

// A state that holds the socket.
class TcpExtState : public TcpState {
public:
    explicit TcpExtState(TcpParent* parent) : TcpState(parent) {}
    // Takes the socket over from `state`.
    explicit TcpExtState(TcpExtState* state);
    ~TcpExtState() override;

    int fileno() const override { return _socket; }

protected:
    // Takes the socket over from `state` (for a state that was made before
    // it could take it). REQUIRES: this state holds no socket.
    void adopt(TcpExtState* state);

    int _socket = -1;
};

} // namespace AMQP
