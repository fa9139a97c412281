#include "network/tcplistenwatcher.h"

#include "event/failure.h"
#include "event/loop.h"
#include "network/tcpsocket.h"

#include <sys/socket.h>
#include <unistd.h>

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

// The loop's failure policy (event/failure.h): what the handler throws is
// reported, and the one pending connection it failed on is refused (accepted
// and closed), so that the listener is not called again at once for it and
// goes on serving the next ones.
void TcpListenWatcher::onReadable(int fd)
{
    Event::Monitor alive(this);
    Event::guard("TCP listener", [&] { _socket->reportConnect(this); }, [&](char const*) {
        if (!alive.valid()) return;
        int pending = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (pending >= 0) ::close(pending);
    });
}

} // namespace Quillmere::Network
