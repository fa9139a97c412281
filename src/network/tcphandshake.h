#pragma once

#include "network/tcphandler.h"

#include <string>

// TcpHandshake is the common part of the client handshakes that open a
// tunnel through a proxy on a connected TcpSocket (SocksHandshake,
// HttpProxyHandshake).
//
// A handshake takes the socket's handler place while it runs and gives it
// back to the handler it found there (the "previous" handler) before it
// reports its outcome, once. Bytes that arrived behind the proxy's answer
// belong to the tunnel: after the report they are offered to the previous
// handler's onData, unless the report started TLS on the socket (the plain
// receive buffer is then gone, and with it those bytes).
//
// While it holds the socket, a loss or a close of the connection fails the
// handshake ("proxy server unexpectedly closed connection", "client closed
// connection during handshake") and is then passed on to the previous
// handler; a move of the socket is followed and passed on. The other socket
// reports are ignored.
//
// Ownership: the creator owns the handshake and may destroy it inside the
// report; the handshake touches nothing of its own after reporting. It uses
// the socket and its receive buffer after the report, so the report must not
// destroy the socket. Destroying a handshake that still holds the socket
// gives the socket back. Neither the socket nor the handlers are owned.
//
// Thread safety: used on the thread of the socket's loop only. Not copyable.

namespace Quillmere::Network {

class Buffer;
class TcpSocket;

class TcpHandshake : protected TcpHandler {
public:
    TcpHandshake(TcpHandshake const&) = delete;
    TcpHandshake& operator=(TcpHandshake const&) = delete;

    // Gives the socket back when it still holds it.
    ~TcpHandshake() override;

    // The text of a failure that the handshake itself found, or null.
    char const* error() const { return _error.empty() ? nullptr : _error.c_str(); }

    // The socket, as last moved.
    TcpSocket* socket() const { return _socket; }

protected:
    // Takes the socket's handler place. Throws std::runtime_error "socket
    // should be connected" when it is not connected (the socket is then left
    // as it was).
    explicit TcpHandshake(TcpSocket* socket);

    // Tell the handler the outcome; each may destroy this object.
    virtual void reportSuccess() = 0;
    virtual void reportFailure() = 0;

    // Sends bytes to the proxy (queued when the socket cannot take them).
    void send(char const* data, size_t size);

    // Gives the socket back and reports. With `tunnel` set, the bytes left in
    // `buffer` are offered to the previous handler afterwards.
    void finish(Buffer* buffer, bool success, bool tunnel);

    // Fails with `error` (no tunnel bytes are offered).
    void fail(Buffer* buffer, std::string error);

    void onLost(TcpSocket* socket) override;
    void onClosed(TcpSocket* socket) override;
    void onMoved(TcpSocket* from, TcpSocket* to) override;

    std::string _error;

private:
    // Makes the previous handler the socket's handler again, once.
    void giveBack();

    TcpSocket* _socket;
    TcpHandler* _previous;
    bool _holding = true;
};

} // namespace Quillmere::Network
