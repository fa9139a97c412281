#pragma once

// TcpHandler receives everything that happens to a TcpSocket.
//
// Every call comes from the socket's event loop, never from inside a call
// the handler made on the socket. In onFailure, onTimeout, onLost and
// onClosed the socket is already idle (descriptor closed, write returns 0).
// The handler may destroy the socket, reconnect it, write, close or hand it
// to another handler in any of these calls.
//
// The socket does not own its handler; the handler must outlive the socket or
// be replaced first (TcpSocket::setHandler).

namespace Quillmere::Network {

class Buffer;
class TcpSocket;

class TcpHandler {
public:
    // The connect failed (refused, unreachable, or another socket error).
    virtual void onFailure(TcpSocket*) {}

    // The connect timed out.
    virtual void onTimeout(TcpSocket*) {}

    // The connect completed; the socket is connected.
    virtual void onConnected(TcpSocket*) {}

    // A close this side started has finished.
    virtual void onClosed(TcpSocket*) {}

    // The connection broke or the peer closed it.
    virtual void onLost(TcpSocket*) {}

    // The TLS handshake finished.
    virtual void onSecured(TcpSocket*) {}

    // Bytes arrived. The handler consumes what it parsed with
    // Buffer::shrink; the rest is offered again with the next bytes. The
    // buffer belongs to the socket.
    virtual void onData(TcpSocket*, Buffer*) {}

    // The socket can take more data (after TcpSocket::wait, or when the
    // send queue drained).
    virtual void onWritable(TcpSocket*) {}

    // A listening socket has a connection to accept: build
    // TcpSocket(loop, listening, handler) from it.
    virtual void onConnect(TcpSocket*) {}

    // The socket object was moved; later reports name `to`.
    virtual void onMoved(TcpSocket* from, TcpSocket* to)
    {
        (void)from;
        (void)to;
    }

    virtual ~TcpHandler() = default;
};

} // namespace Quillmere::Network
