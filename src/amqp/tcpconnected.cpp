#include "amqp/tcpconnected.h"

#include "amqp/flags.h"
#include "amqp/tcpparent.h"
#include "amqp/watchable.h"

#include <cerrno>
#include <sys/socket.h>

namespace AMQP {

namespace {

// EAGAIN, EWOULDBLOCK and EINTR only mean "try again on the next readiness report".
bool retry(ssize_t result) { return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

} // namespace

TcpConnected::TcpConnected(TcpExtState* previous, TcpOutBuffer&& buffer)
    : TcpExtState(previous), _out(std::move(buffer)), _in(4096)
{
    if (_out) _out.sendto(_socket);
    _parent->onIdle(this, _socket, _out ? readable | writable : readable);
}

std::unique_ptr<TcpState> TcpConnected::process(const Monitor& monitor, int fd, int events)
{
    if (fd != _socket) return nullptr;
    if (events & writable) {
        if (_out) {
            ssize_t result = _out.sendto(_socket);
            if (result < 0 && !retry(result)) return finish(monitor);
        }
        if (_out) return nullptr;
        if (_closed) ::shutdown(_socket, SHUT_WR);
        _parent->onIdle(this, _socket, readable);
    }
    if (events & readable) {
        if (_closed) return drain(monitor);
        ssize_t result = _in.receivefrom(_socket, _parent->expected());
        if (result < 0 && retry(result)) return nullptr;
        if (result <= 0) return finish(monitor);
        uint64_t consumed = _parent->onReceived(this, _in);
        if (!monitor.valid()) return nullptr;
        // Once closed (the parser failed or the broker ended), nothing of
        // the rest will ever be parsed.
        _in.shrink(_closed ? _in.size() : consumed);
        if (_reallocate != 0) {
            _in.reallocate(_reallocate);
            _reallocate = 0;
        }
    }
    return nullptr;
}

std::unique_ptr<TcpState> TcpConnected::drain(const Monitor& monitor)
{
    // One bounded read per readiness report keeps the loop fair to others.
    char discard[16384];
    ssize_t result = ::recv(_socket, discard, sizeof discard, 0);
    if (result > 0 || retry(result)) return nullptr;
    return finish(monitor);
}

std::unique_ptr<TcpState> TcpConnected::finish(const Monitor& monitor)
{
    // After close() the end of the stream is what we asked for.
    if (!_closed) _parent->onError(this, "connection lost", true);
    if (!monitor.valid()) return nullptr;
    return std::make_unique<TcpClosed>(this);
}

void TcpConnected::send(const char* data, size_t size)
{
    if (_closed) return;
    if (_out) {
        _out.add(data, size);
        return;
    }
    ssize_t result = ::send(_socket, data, size, MSG_NOSIGNAL);
    size_t written = result > 0 ? static_cast<size_t>(result) : 0;
    if (written == size) return;
    _out.add(data + written, size - written);
    _parent->onIdle(this, _socket, readable | writable);
}

void TcpConnected::close()
{
    if (_closed) return;
    _closed = true;
    if (_out) return;
    ::shutdown(_socket, SHUT_WR);
    _parent->onIdle(this, _socket, readable);
}

} // namespace AMQP
