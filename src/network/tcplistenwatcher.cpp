#include "network/tcplistenwatcher.h"

#include "event/loop.h"
#include "network/tcpsocket.h"

namespace Quillmere::Network {

TcpListenWatcher::TcpListenWatcher(Event::Loop* loop, TcpSocket* socket)
    : TcpWatcher(socket), _io(this, socket->fd(), EV_READ)
{
    _io.start(loop->loop());
}

TcpListenWatcher::~TcpListenWatcher() = default;

bool TcpListenWatcher::detach()
{
    _io.stop();
    return true;
}

bool TcpListenWatcher::attach(Event::Loop* loop)
{
    detach();
    if (loop != nullptr) _io.start(loop->loop());
    return true;
}

void TcpListenWatcher::onReadable(int)
{
    _socket->reportConnect(this);
}

} // namespace Quillmere::Network
