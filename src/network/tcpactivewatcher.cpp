#include "network/tcpactivewatcher.h"

#include "event/failure.h"
#include "event/loop.h"
#include "network/tcpconnectwatcher.h"
#include "network/tcpsocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Quillmere::Network {

namespace {

// The queue is sent in calls of at most this many pieces.
constexpr size_t sendPieces = 10;

// Bytes read when the kernel cannot tell how many are pending.
constexpr size_t defaultRead = 4096;

// writev without SIGPIPE: a peer that went away must show up as a lost
// connection, not end the process.
ssize_t sendPiecesTo(int fd, iovec const* vector, size_t count)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(vector);
    message.msg_iovlen = std::min<size_t>(count, IOV_MAX);
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

bool retryable(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

TcpActiveWatcher::TcpActiveWatcher(Event::Loop* loop, TcpSocket* socket, TcpConnectWatcher* previous)
    : TcpWatcher(socket), _loop(loop), _io(this, socket->fd(), EV_READ)
{
    if (previous != nullptr) {
        _output.swap(previous->queue());
        if (!_output.empty()) _io.set(EV_READ | EV_WRITE);
    }
    if (_loop != nullptr) _io.start(_loop->loop());
}

TcpActiveWatcher::~TcpActiveWatcher() = default;

bool TcpActiveWatcher::watchingWritable() const
{
    return (_io.events() & EV_WRITE) != 0;
}

void TcpActiveWatcher::watchWritable(bool on)
{
    if (watchingWritable() == on) return;
    _io.set(on ? EV_READ | EV_WRITE : EV_READ);
}

bool TcpActiveWatcher::detach()
{
    _loop = nullptr;
    _io.stop();
    return true;
}

bool TcpActiveWatcher::attach(Event::Loop* loop)
{
    _io.stop();
    _loop = loop;
    if (_loop != nullptr) _io.start(_loop->loop());
    return true;
}

bool TcpActiveWatcher::close()
{
    if (_closing) return true;
    _closing = true;
    // With bytes queued, onWritable shuts down once they are out.
    if (_output.empty()) ::shutdown(_socket->fd(), SHUT_RDWR);
    return true;
}

bool TcpActiveWatcher::tlsStartable()
{
    return !_closing && _output.empty();
}

size_t TcpActiveWatcher::write(char const* data, size_t size, bool buffer)
{
    if (_closing) return 0;
    if (!_output.empty()) {
        // Bytes must leave in order: behind the queue or not at all.
        if (!buffer) return 0;
        _output.append(data, size);
        watchWritable(true);
        return size;
    }
    if (size == 0) return 0;
    ssize_t written = ::send(_socket->fd(), data, size, MSG_NOSIGNAL);
    if (written == static_cast<ssize_t>(size)) return size;
    if (written < 0) {
        // A broken connection shows up on the read side.
        if (!retryable(errno)) return 0;
        written = 0;
    }
    auto done = static_cast<size_t>(written);
    if (!buffer) return done;
    return done + this->buffer(data + done, size - done);
}

size_t TcpActiveWatcher::write(iovec const* vector, size_t count, bool buffer)
{
    if (_closing) return 0;
    if (!_output.empty()) {
        if (!buffer) return 0;
        size_t appended = _output.append(vector, count, 0);
        if (appended > 0) watchWritable(true);
        return appended;
    }
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += vector[i].iov_len;
    if (total == 0) return 0;
    ssize_t written = sendPiecesTo(_socket->fd(), vector, count);
    if (written == static_cast<ssize_t>(total)) return total;
    if (written < 0) {
        if (!retryable(errno)) return 0;
        written = 0;
    }
    auto done = static_cast<size_t>(written);
    if (!buffer) return done;
    return done + this->buffer(vector, count, done);
}

size_t TcpActiveWatcher::buffer(char const* data, size_t size)
{
    if (size == 0 || _closing) return 0;
    _output.append(data, size);
    watchWritable(true);
    return size;
}

size_t TcpActiveWatcher::buffer(iovec const* vector, size_t count, size_t skip)
{
    if (_closing) return 0;
    size_t appended = _output.append(vector, count, skip);
    if (appended == 0) return 0;
    watchWritable(true);
    return appended;
}

bool TcpActiveWatcher::wait()
{
    if (_closing) return false;
    watchWritable(true);
    return true;
}

void TcpActiveWatcher::report()
{
    if (!_input.empty()) _socket->reportData(this, &_input);
}

bool TcpActiveWatcher::flush()
{
    while (!_output.empty()) {
        iovec vector[sendPieces];
        size_t count = _output.copyto(vector, sendPieces, 0, 0);
        ssize_t written = sendPiecesTo(_socket->fd(), vector, count);
        if (written > 0) {
            _output.shrink(static_cast<size_t>(written));
            continue;
        }
        if (written == 0 || errno != EINTR) return false;
    }
    return true;
}

// The loop's failure policy (event/failure.h): what a handler or this code
// throws is reported, and the connection it happened on, when it still
// exists on this watcher, is dropped and reported lost to its handler.
void TcpActiveWatcher::onWritable(int fd)
{
    Event::Monitor alive(this);
    Event::guard(
        "TCP connection",
        [&] {
            while (!_output.empty()) {
                iovec vector[sendPieces];
                size_t count = _output.copyto(vector, sendPieces, 0, 0);
                ssize_t written = sendPiecesTo(fd, vector, count);
                if (written > 0) {
                    _output.shrink(static_cast<size_t>(written));
                    continue;
                }
                // Full socket: wait for the next event. Anything else is a broken
                // connection, which the read side reports.
                if (written < 0 && retryable(errno)) return;
                watchWritable(false);
                return;
            }
            watchWritable(false);
            if (_closing) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            _socket->reportWritable(this);
        },
        [&](char const*) {
            if (alive.valid()) _socket->reportLost(this);
        });
}

void TcpActiveWatcher::onReadable(int fd)
{
    Event::Monitor alive(this);
    Event::guard(
        "TCP connection",
        [&] {
            int pending = 0;
            size_t size =
                ::ioctl(fd, FIONREAD, &pending) == 0 ? static_cast<size_t>(std::max(pending, 0)) : defaultRead;
            if (size == 0) {
                // End of stream: our own close when it was asked for and complete.
                if (_closing && _output.empty()) return _socket->reportClosed(this);
                return _socket->reportLost(this);
            }
            ssize_t got = _input.readfrom(fd, size);
            if (got > 0) return _socket->reportData(this, &_input);
            if (got < 0 && retryable(errno)) return;
            if (_closing) return _socket->reportClosed(this);
            _socket->reportLost(this);
        },
        [&](char const*) {
            if (alive.valid()) _socket->reportLost(this);
        });
}

} // namespace Quillmere::Network
