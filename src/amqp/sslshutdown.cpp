#include "amqp/sslshutdown.h"

#include "amqp/flags.h"
#include "amqp/openssl.h"
#include "amqp/tcpparent.h"

#include <cerrno>

namespace AMQP {

SslShutdown::SslShutdown(TcpExtState* previous, SslWrapper&& ssl) : TcpExtState(previous), _ssl(std::move(ssl))
{
    _parent->onIdle(this, _socket, readable | writable);
}

std::unique_ptr<TcpState> SslShutdown::process(const Monitor&, int fd, int)
{
    if (fd != _socket) return nullptr;
    OpenSSL::ERR_clear_error();
    errno = 0;
    // 0: our alert went out and the peer's is awaited; the second call looks
    // for it. Two calls at most, so an odd library cannot hold the loop.
    int result = OpenSSL::SSL_shutdown(_ssl);
    if (result == 0) result = OpenSSL::SSL_shutdown(_ssl);
    if (result > 0) return std::make_unique<TcpClosed>(this);
    if (result == 0) {
        _parent->onIdle(this, _socket, readable);
        return nullptr;
    }
    switch (OpenSSL::SSL_get_error(_ssl, result)) {
    case OpenSSL::SSL_ERROR_WANT_READ:
        _parent->onIdle(this, _socket, readable);
        return nullptr;
    case OpenSSL::SSL_ERROR_WANT_WRITE:
        _parent->onIdle(this, _socket, readable | writable);
        return nullptr;
    default:
        OpenSSL::ERR_clear_error();
        return std::make_unique<TcpClosed>(this);
    }
}

} // namespace AMQP
