#include "network/tcpsslwatcher.h"

#include "event/failure.h"
#include "event/loop.h"
#include "network/tcpsocket.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ev.h>
#include <mutex>
#include <string>
#include <sys/socket.h>

namespace Quillmere::Network {

namespace {

// Room reserved for one read at least.
constexpr size_t readRoom = 10240;

// The largest piece handed to one SSL_write (its length is an int).
constexpr size_t maxPiece = size_t(1) << 30;

// How long a close waits for the peer's end without a time-out of its own,
// and how many reads of the peer's last bytes one event may do.
constexpr double lingerTime = 10.0;
constexpr int lingerReads = 64;

// The library writes to the socket with write(2), which raises SIGPIPE when
// the peer has gone; a lost peer must show up as a loss, not end the
// process. A disposition set by the program is left alone.
void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
    });
}

// Before each call whose failure is read afterwards: an error queue and an
// errno left over from earlier calls must not be taken for its own.
void clearErrors()
{
    errno = 0;
    OpenSSL::ERR_clear_error();
}

} // namespace

TcpSslWatcher::TcpSslWatcher(Event::Loop* loop, TcpSocket* socket, OpenSSL::SslContext const& context,
                             double timeout, char const* hostname)
    : TcpActiveWatcher(loop, socket, nullptr), _connection(context, socket->fd(), hostname), _timeout(timeout),
      _timer(this, timeout)
{
    ignoreBrokenPipes();
    watchWritable(true);
}

TcpSslWatcher::TcpSslWatcher(Event::Loop* loop, TcpSocket* socket, OpenSSL::SslContext const& context,
                             double timeout, Dns::TlsaRecords const& records, char const* hostname,
                             char const* basedomain)
    : TcpActiveWatcher(loop, socket, nullptr), _connection(context, socket->fd(), records, hostname, basedomain),
      _timeout(timeout), _timer(this, timeout)
{
    ignoreBrokenPipes();
    watchWritable(true);
}

TcpSslWatcher::~TcpSslWatcher()
{
    _timer.stop();
}

template <typename Body>
void TcpSslWatcher::guarded(Body&& body)
{
    Event::Monitor alive(this);
    Event::guard("TLS connection", body, [&](char const* text) {
        if (alive.valid()) lose(text);
    });
}

bool TcpSslWatcher::reschedule(int result, status next)
{
    switch (OpenSSL::SSL_get_error(ssl(), result)) {
    case OpenSSL::SSL_ERROR_WANT_READ:
        watchWritable(false);
        _status = next;
        if (_timeout > 0.0 && _loop != nullptr) {
            _expire = _loop->now() + _timeout;
            _late = false;
            if (!_timer.running()) _timer.start(_loop->loop());
        }
        return true;
    case OpenSSL::SSL_ERROR_WANT_WRITE:
        watchWritable(true);
        _status = next;
        _expire = 0.0;
        return true;
    case OpenSSL::SSL_ERROR_NONE:
        _status = idle;
        _expire = 0.0;
        watchWritable(_wantWritable || !_output.empty());
        return true;
    default: return false;
    }
}

bool TcpSslWatcher::unread() const
{
    if (OpenSSL::SSL_pending(ssl()) > 0) return true;
    // The peer's end of the stream counts: reading it tells the loss.
    char byte;
    return ::recv(_socket->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

void TcpSslWatcher::settle()
{
    _status = idle;
    _expire = 0.0;
    watchWritable(_wantWritable);
}

void TcpSslWatcher::lose(char const* text)
{
    _socket->_tlsError = text;
    _socket->reportLost(this);
}

void TcpSslWatcher::lose(int result)
{
    int saved = errno;
    std::string text;
    int error = OpenSSL::SSL_get_error(ssl(), result);
    if (error == OpenSSL::SSL_ERROR_SSL) {
        char const* reason = OpenSSL::ERR_reason_error_string(OpenSSL::ERR_get_error());
        text = reason != nullptr ? reason : "protocol error";
        long verified = _connection.verifying() ? OpenSSL::SSL_get_verify_result(ssl()) : OpenSSL::X509_V_OK;
        if (verified != OpenSSL::X509_V_OK) {
            char const* why = OpenSSL::X509_verify_cert_error_string(verified);
            text += std::string(" (") + (why != nullptr ? why : "certificate not verified") + ")";
        }
    } else if (error == OpenSSL::SSL_ERROR_SYSCALL && saved != 0) {
        text = std::strerror(saved);
    } else if (error == OpenSSL::SSL_ERROR_SYSCALL || error == OpenSSL::SSL_ERROR_ZERO_RETURN) {
        text = "connection closed by peer";
    } else {
        text = "TLS error " + std::to_string(error);
    }
    clearErrors();
    lose(text.c_str());
}

void TcpSslWatcher::onActive(int fd, int events)
{
    guarded([&] {
        switch (_status) {
        case handshake: return doHandshake();
        case writing: return doWrite();
        case shutdown: return doShutdown();
        default: return Event::IoHandler::onActive(fd, events);
        }
    });
}

void TcpSslWatcher::onReadable(int)
{
    guarded([this] { doRead(); });
}

void TcpSslWatcher::onWritable(int)
{
    guarded([this] {
        if (!_output.empty()) return doWrite();
        watchWritable(false);
        if (!_wantWritable) return;
        _wantWritable = false;
        _socket->reportWritable(this);
    });
}

void TcpSslWatcher::doHandshake()
{
    Event::Monitor alive(this);
    clearErrors();
    int result = OpenSSL::SSL_do_handshake(ssl());
    if (result == 1) {
        _socket->reportSecured(this);
        if (!alive.valid()) return;
        if (!_output.empty()) return doWrite();
        if (_closing) return doShutdown();
        return settle();
    }
    if (result == 0 || !reschedule(result, handshake)) lose(result);
}

void TcpSslWatcher::releaseRoom()
{
    if (_room == nullptr) return;
    _input.release(_roomSize);
    _room = nullptr;
    _roomSize = 0;
}

void TcpSslWatcher::doRead()
{
    _status = idle;
    _expire = 0.0;
    Event::Monitor alive(this);
    for (;;) {
        if (_room == nullptr) {
            int pending = OpenSSL::SSL_pending(ssl());
            _roomSize = std::max(readRoom, static_cast<size_t>(std::max(pending, 0)));
            _room = _input.reserve(_roomSize);
        }
        clearErrors();
        int result = OpenSSL::SSL_read(ssl(), _room, static_cast<int>(std::min(_roomSize, maxPiece)));
        if (result > 0) {
            _input.release(_roomSize - static_cast<size_t>(result));
            _room = nullptr;
            _roomSize = 0;
            _socket->reportData(this, &_input);
            if (!alive.valid() || _status != idle || _closing) return;
            if (OpenSSL::SSL_pending(ssl()) > 0) continue;
            return;
        }
        // A read that must wait keeps its room for the next attempt.
        if (reschedule(result, idle)) return;
        releaseRoom();
        // The peer's close_notify came and ours was not sent: answer it.
        if (OpenSSL::SSL_get_shutdown(ssl()) == OpenSSL::SSL_RECEIVED_SHUTDOWN) {
            int saved = errno;
            clearErrors();
            OpenSSL::SSL_shutdown(ssl());
            errno = saved;
        }
        return lose(result);
    }
}

char const* TcpSslWatcher::front(size_t& size)
{
    if (_output.empty()) return nullptr;
    if (_retry > 0) {
        size = _retry;
        // Contiguous by construction (queueRetry); joined if it ever is not.
        return _output.buffer(0, _retry);
    }
    iovec piece{};
    if (_output.copyto(&piece, 1, 0, 0) == 0) return nullptr;
    size = std::min(piece.iov_len, maxPiece);
    return static_cast<char const*>(piece.iov_base);
}

void TcpSslWatcher::doWrite()
{
    while (!_output.empty()) {
        size_t size = 0;
        char const* piece = front(size);
        if (piece == nullptr) return lose("TLS write queue damaged");
        clearErrors();
        int result = OpenSSL::SSL_write(ssl(), piece, static_cast<int>(size));
        if (result > 0) {
            _output.shrink(static_cast<size_t>(result));
            _retry = 0;
            continue;
        }
        _retry = size;
        if (!reschedule(result, writing)) lose(result);
        return;
    }
    _retry = 0;
    if (_closing) return doShutdown();
    settle();
}

long TcpSslWatcher::send()
{
    long written = 0;
    while (!_output.empty()) {
        size_t size = 0;
        char const* piece = front(size);
        if (piece == nullptr) break;
        clearErrors();
        int result = OpenSSL::SSL_write(ssl(), piece, static_cast<int>(size));
        if (result > 0) {
            _output.shrink(static_cast<size_t>(result));
            _retry = 0;
            written += result;
            continue;
        }
        _retry = size;
        if (reschedule(result, writing)) return written;
        _output.shrink(_output.size());
        _retry = 0;
        clearErrors();
        return -1;
    }
    _retry = 0;
    _status = idle;
    return written;
}

void TcpSslWatcher::queueRetry(char const* data, size_t size, size_t piece)
{
    size_t room = _output.writeroom();
    if (room == Buffer::npos || piece <= room) {
        _output.append(data, size);
        return;
    }
    // The piece would be split over two chunks: it gets one of its own.
    std::memcpy(_output.reserve(piece), data, piece);
    _output.append(data + piece, size - piece);
}

size_t TcpSslWatcher::write(char const* data, size_t size, bool buffer)
{
    if (_closing) return 0;
    if (!_output.empty() || _status != idle) {
        if (!buffer || size == 0) return 0;
        _output.append(data, size);
        return size;
    }
    if (size == 0) return 0;
    size_t done = 0;
    while (done < size) {
        size_t piece = std::min(size - done, maxPiece);
        clearErrors();
        int result = OpenSSL::SSL_write(ssl(), data + done, static_cast<int>(piece));
        if (result > 0) {
            done += static_cast<size_t>(result);
            continue;
        }
        queueRetry(data + done, size - done, piece);
        _retry = piece;
        if (reschedule(result, writing)) return size;
        // The loss shows on the next read (or time-out).
        _output.shrink(_output.size());
        _retry = 0;
        clearErrors();
        return 0;
    }
    return size;
}

size_t TcpSslWatcher::write(iovec const* vector, size_t count, bool buffer)
{
    return TcpWatcher::write(vector, count, buffer);
}

size_t TcpSslWatcher::buffer(char const* data, size_t size)
{
    if (_closing || size == 0) return 0;
    _output.append(data, size);
    if (_status == idle && send() == -1) return 0;
    return size;
}

size_t TcpSslWatcher::buffer(iovec const* vector, size_t count, size_t skip)
{
    if (_closing) return 0;
    size_t appended = _output.append(vector, count, skip);
    if (appended == 0) return 0;
    if (_status == idle && send() == -1) return 0;
    return appended;
}

bool TcpSslWatcher::flush()
{
    if (_status != idle && _status != writing) return false;
    if (send() == -1) return false;
    return _status == idle;
}

bool TcpSslWatcher::wait()
{
    if (_closing) return false;
    _wantWritable = true;
    if (_status != idle || watchingWritable()) return true;
    watchWritable(true);
    return true;
}

void TcpSslWatcher::report()
{
    // Room reserved for a waiting read holds no received bytes.
    releaseRoom();
    TcpActiveWatcher::report();
}

bool TcpSslWatcher::close()
{
    if (_closing) return true;
    _closing = true;
    if (!_output.empty() || _status != idle) return true;
    _status = shutdown;
    watchWritable(true);
    return true;
}

void TcpSslWatcher::doShutdown()
{
    _status = shutdown;
    if (!_notified) {
        clearErrors();
        int result = OpenSSL::SSL_shutdown(ssl());
        if (result < 0) {
            if (!reschedule(result, shutdown)) lose(result);
            return;
        }
        // Our close_notify is out; the peer's is not awaited.
        _notified = true;
        ::shutdown(_socket->fd(), SHUT_WR);
        watchWritable(false);
        if (_loop != nullptr) {
            _expire = _loop->now() + (_timeout > 0.0 ? _timeout : lingerTime);
            if (!_timer.running()) _timer.start(_loop->loop());
        }
    }
    // What the peer still sends is dropped until it closes: closing while
    // its bytes lie unread would reset the connection and destroy what the
    // peer has not read of ours yet.
    char scratch[4096];
    for (int reads = 0; reads < lingerReads; ++reads) {
        ssize_t got = ::recv(_socket->fd(), scratch, sizeof scratch, 0);
        if (got > 0) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        return _socket->reportClosed(this);
    }
}

void TcpSslWatcher::onExpired()
{
    guarded([this] {
        if (_expire == 0.0) {
            _timer.set(_timeout);
            return;
        }
        double now = _loop != nullptr ? _loop->now() : _expire;
        if (now < _expire) {
            _timer.set(_expire - now);
            if (_loop != nullptr) _timer.start(_loop->loop());
            return;
        }
        // A close that waited long enough for the peer's end is complete.
        if (_status == shutdown && _notified) return _socket->reportClosed(this);
        if (!_late && _loop != nullptr && unread()) {
            // The peer's bytes came while the loop was busy, and the timer
            // fired beside them: they are read first, and the wait counts
            // as lost only when they do not move it on.
            _late = true;
            ev_feed_fd_event(_loop->loop(), _socket->fd(), EV_READ);
            _timer.set(0.0);
            _timer.start(_loop->loop());
            return;
        }
        _socket->_tlsTimedOut = true;
        lose(_status == handshake ? "TLS handshake timed out" : "TLS peer timed out");
    });
}

bool TcpSslWatcher::detach()
{
    TcpActiveWatcher::detach();
    _timer.stop();
    return true;
}

bool TcpSslWatcher::attach(Event::Loop* loop)
{
    TcpActiveWatcher::attach(loop);
    _timer.stop();
    if (_expire != 0.0 && loop != nullptr) {
        _timer.set(std::max(0.0, _expire - loop->now()));
        _timer.start(loop->loop());
    }
    return true;
}

} // namespace Quillmere::Network
