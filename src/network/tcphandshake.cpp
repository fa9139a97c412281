#include "network/tcphandshake.h"

#include "event/watchable.h"
#include "network/buffer.h"
#include "network/tcpsocket.h"

#include <stdexcept>

namespace Quillmere::Network {

namespace {

TcpSocket* connectedSocket(TcpSocket* socket)
{
    if (socket == nullptr || !socket->connected()) throw std::runtime_error("socket should be connected");
    return socket;
}

} // namespace

TcpHandshake::TcpHandshake(TcpSocket* socket) : _socket(connectedSocket(socket)), _previous(socket->handler())
{
    _socket->setHandler(this);
}

TcpHandshake::~TcpHandshake()
{
    giveBack();
}

void TcpHandshake::giveBack()
{
    if (!_holding) return;
    _holding = false;
    // Someone may have taken the place since; then it is theirs.
    if (_socket->handler() == this) _socket->setHandler(_previous);
}

void TcpHandshake::send(char const* data, size_t size)
{
    _socket->write(data, size, true);
}

void TcpHandshake::finish(Buffer* buffer, bool success, bool tunnel)
{
    // The report may destroy this object: what is needed afterwards is
    // copied first.
    TcpSocket* socket = _socket;
    TcpHandler* previous = _previous;
    giveBack();
    // Starting TLS replaces the socket's watcher and with it the plain
    // receive buffer; the monitor tells.
    Event::Monitor watch(buffer);
    if (success) reportSuccess();
    else reportFailure();
    if (tunnel && watch.valid() && !buffer->empty() && previous != nullptr) previous->onData(socket, buffer);
}

void TcpHandshake::fail(Buffer* buffer, std::string error)
{
    _error = std::move(error);
    finish(buffer, false, false);
}

void TcpHandshake::onLost(TcpSocket* socket)
{
    _error = "proxy server unexpectedly closed connection";
    TcpHandler* previous = _previous;
    giveBack();
    reportFailure();
    if (previous != nullptr) previous->onLost(socket);
}

void TcpHandshake::onClosed(TcpSocket* socket)
{
    _error = "client closed connection during handshake";
    TcpHandler* previous = _previous;
    giveBack();
    reportFailure();
    if (previous != nullptr) previous->onClosed(socket);
}

void TcpHandshake::onMoved(TcpSocket* from, TcpSocket* to)
{
    _socket = to;
    if (_previous != nullptr) _previous->onMoved(from, to);
}

} // namespace Quillmere::Network
