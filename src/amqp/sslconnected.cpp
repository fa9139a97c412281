#include "amqp/sslconnected.h"

#include "amqp/flags.h"
#include "amqp/openssl.h"
#include "amqp/pipe.h"
#include "amqp/sslerrorprinter.h"
#include "amqp/sslshutdown.h"
#include "amqp/tcpparent.h"
#include "amqp/watchable.h"

#include <cerrno>
#include <climits>

namespace AMQP {

SslConnected::SslConnected(TcpExtState* previous, SslWrapper&& ssl, TcpOutBuffer&& buffer, bool closed)
    : TcpExtState(previous),
      _ssl(std::move(ssl)),
      _out(std::move(buffer)),
      _in(4096),
      _state(_out ? state_sending : state_idle),
      _closed(closed)
{
    _parent->onIdle(this, _socket, _out || _closed ? readable | writable : readable);
}

std::unique_ptr<TcpState> SslConnected::process(const Monitor& monitor, int fd, int events)
{
    if (fd != _socket) return nullptr;
    switch (_state) {
    case state_sending:
        return write(monitor, true);
    case state_receiving:
        return receive(monitor, true);
    case state_error:
        return fail(monitor);
    case state_idle:
        break;
    }
    if (events & readable) return receive(monitor, true);
    if (_out) return write(monitor, true);
    return proceed();
}

std::unique_ptr<TcpState> SslConnected::write(const Monitor& monitor, bool chain)
{
    _state = state_idle;
    bool input = false;
    while (_out && !input) {
        int result = _out.sendto(_ssl);
        if (result <= 0) return repeat(monitor, state_sending, OpenSSL::SSL_get_error(_ssl, result));
        input = Poll(_socket).readable();
    }
    // Reading may have to wait for another report: a write that follows a
    // read never reads again itself, so the two never recurse.
    if (chain && (input || Poll(_socket).readable())) return receive(monitor, false);
    return proceed();
}

std::unique_ptr<TcpState> SslConnected::receive(const Monitor& monitor, bool chain)
{
    OpenSSL::ERR_clear_error();
    do {
        _state = state_idle;
        uint32_t expected = _parent->expected();
        if (!_in.room(expected)) {
            // The parser takes every complete frame, so a full buffer means
            // that it takes nothing any more.
            _state = state_error;
            _failure = "input buffer overflow";
            return fail(monitor);
        }
        int result = _in.receivefrom(_ssl, expected);
        if (result <= 0) {
            int error = OpenSSL::SSL_get_error(_ssl, result);
            if (error == OpenSSL::SSL_ERROR_ZERO_RETURN) return peerClosed(monitor);
            return repeat(monitor, state_receiving, error);
        }
        if (_closed) {
            _in.shrink(_in.size());
        } else if (!parse(monitor)) {
            return nullptr;
        }
        // A send during the parse must wait for the socket, or failed.
        if (_state != state_idle) return nullptr;
    } while (OpenSSL::SSL_pending(_ssl) > 0);
    if (chain && _out && Poll(_socket).writable()) return write(monitor, false);
    return proceed();
}

bool SslConnected::parse(const Monitor& monitor)
{
    uint64_t consumed = _parent->onReceived(this, _in);
    if (!monitor.valid()) return false;
    // Once closed (the parser failed or the broker ended), nothing of the
    // rest will ever be parsed.
    _in.shrink(_closed ? _in.size() : consumed);
    if (_reallocate != 0) {
        _in.reallocate(_reallocate);
        _reallocate = 0;
    }
    return true;
}

bool SslConnected::repeat(State state, int error)
{
    switch (error) {
    case OpenSSL::SSL_ERROR_WANT_WRITE:
        _state = state;
        _parent->onIdle(this, _socket, readable | writable);
        return true;
    case OpenSSL::SSL_ERROR_WANT_READ:
        // A read that found nothing need not be repeated as such: the
        // connection is idle, and may send meanwhile.
        _state = state == state_receiving ? state_idle : state;
        _parent->onIdle(this, _socket, _state == state_idle && _out ? readable | writable : readable);
        return true;
    case OpenSSL::SSL_ERROR_NONE:
        _state = state_idle;
        _parent->onIdle(this, _socket, _out ? readable | writable : readable);
        return true;
    default:
        _state = state_error;
        _failure = SslErrorPrinter(error, _ssl).message();
        return false;
    }
}

std::unique_ptr<TcpState> SslConnected::repeat(const Monitor& monitor, State state, int error)
{
    if (!repeat(state, error)) return fail(monitor);
    if (_closed && _state == state_idle && !_out) return std::make_unique<SslShutdown>(this, std::move(_ssl));
    return nullptr;
}

std::unique_ptr<TcpState> SslConnected::proceed()
{
    if (_out) {
        _parent->onIdle(this, _socket, readable | writable);
        return nullptr;
    }
    if (_closed) return std::make_unique<SslShutdown>(this, std::move(_ssl));
    _parent->onIdle(this, _socket, readable);
    return nullptr;
}

std::unique_ptr<TcpState> SslConnected::fail(const Monitor& monitor)
{
    // The text outlives this state, which the report may destroy.
    std::string text = std::move(_failure);
    _parent->onError(this, text.c_str(), true);
    if (!monitor.valid()) return nullptr;
    return std::make_unique<TcpClosed>(this);
}

std::unique_ptr<TcpState> SslConnected::peerClosed(const Monitor& monitor)
{
    // The broker's close alert is an end, not a TLS failure; it is a loss
    // only while the AMQP connection was open. Our own alert answers it.
    if (!_closed) {
        _closed = true;
        _parent->onError(this, "connection closed by peer", true);
        if (!monitor.valid()) return nullptr;
    }
    return std::make_unique<SslShutdown>(this, std::move(_ssl));
}

void SslConnected::send(const char* data, size_t size)
{
    if (_closed || size == 0) return;
    if (_state != state_idle || _out || size > INT_MAX) {
        bool first = !_out;
        _out.add(data, size);
        if (first && _state == state_idle) _parent->onIdle(this, _socket, readable | writable);
        return;
    }
    OpenSSL::ERR_clear_error();
    errno = 0;
    int result = OpenSSL::SSL_write(_ssl, data, static_cast<int>(size));
    if (result > 0) return;
    // Repeated later from the queue's copy (the context accepts a moved buffer).
    _out.add(data, size);
    // No report from here: the next readiness report makes it.
    if (!repeat(state_sending, OpenSSL::SSL_get_error(_ssl, result))) {
        _parent->onIdle(this, _socket, readable | writable);
    }
}

void SslConnected::close()
{
    if (_closed) return;
    _closed = true;
    if (_state == state_idle) _parent->onIdle(this, _socket, readable | writable);
}

} // namespace AMQP
