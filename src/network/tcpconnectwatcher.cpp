#include "network/tcpconnectwatcher.h"

#include "event/failure.h"
#include "event/loop.h"
#include "network/tcpsocket.h"

#include <cerrno>

namespace Quillmere::Network {

TcpConnectWatcher::TcpConnectWatcher(Event::Loop* loop, TcpSocket* socket, double timeout)
    : TcpWatcher(socket), _io(this, socket->fd(), EV_WRITE), _timer(this, timeout)
{
    _timer.priority(-1);
    _io.start(loop->loop());
    _timer.start(loop->loop());
}

TcpConnectWatcher::~TcpConnectWatcher() = default;

bool TcpConnectWatcher::detach()
{
    _io.stop();
    _timer.stop();
    return true;
}

bool TcpConnectWatcher::attach(Event::Loop* loop)
{
    detach();
    if (loop == nullptr) return true;
    // A stopped libev timer keeps the time it still had to run.
    _timer.start(loop->loop());
    _io.start(loop->loop());
    return true;
}

bool TcpConnectWatcher::close()
{
    if (_closed) return true;
    _closed = true;
    _timer.set(0.0);
    return true;
}

size_t TcpConnectWatcher::write(char const* data, size_t size, bool)
{
    return _queue.append(data, size);
}

// The loop's failure policy (event/failure.h): what is thrown is reported.
// Every report ends this watcher; when it still exists the failure came
// before the report, and the connect is given up as failed. (A handler's
// onConnected is guarded by the socket itself.)
void TcpConnectWatcher::onWritable(int)
{
    Event::Monitor alive(this);
    Event::guard(
        "TCP connection",
        [&] {
            if (_closed) return _socket->reportClosed(this);
            int error = _socket->error();
            if (error == 0) return _socket->reportSuccess(this);
            if (error == ETIMEDOUT) return _socket->reportTimeout(this);
            _socket->reportFailure(this, error);
        },
        [&](char const*) {
            if (alive.valid()) _socket->reportFailure(this, 0);
        });
}

void TcpConnectWatcher::onExpired()
{
    Event::Monitor alive(this);
    Event::guard(
        "TCP connection",
        [&] {
            if (_closed) return _socket->reportClosed(this);
            if (_socket->connected()) return _socket->reportSuccess(this);
            _socket->reportTimeout(this);
        },
        [&](char const*) {
            if (alive.valid()) _socket->reportFailure(this, 0);
        });
}

} // namespace Quillmere::Network
