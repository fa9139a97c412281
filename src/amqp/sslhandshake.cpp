/*
 * Drives the client side of a TLS handshake as one state of a connection. The constructor prepares
 * context, peer check and descriptor and throws on failure; start() then takes the socket and asks
 * for the first readiness report. Each process() call makes one handshake attempt and either stays
 * in this state with a new set of awaited events or returns the state that follows. The TLS object
 * and queued output move on to that state.
 */
#include "amqp/sslhandshake.h"

#include "amqp/flags.h"
#include "amqp/openssl.h"
#include "amqp/sslconnected.h"
#include "amqp/sslerrorprinter.h"
#include "amqp/sslshutdown.h"
#include "amqp/tcpparent.h"
#include "amqp/watchable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <stdexcept>

namespace AMQP {

namespace {

// Applies the policy to the context; connection objects copy it when made.
ssl_ctx_st* prepare(const SslContext& context, const std::string& caFile)
{
    // Lets a write that has to be repeated pass the same bytes from another address, as can happen
    // when queued output moves in memory.
    OpenSSL::SSL_CTX_ctrl(context, OpenSSL::SSL_CTRL_MODE, OpenSSL::SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    // Libraries before 1.1 know no minimum version, only switches for the old ones.
    constexpr long oldVersions =
        OpenSSL::SSL_OP_NO_SSLv2 | OpenSSL::SSL_OP_NO_SSLv3 | OpenSSL::SSL_OP_NO_TLSv1 | OpenSSL::SSL_OP_NO_TLSv1_1;
    // The first call returns 1 when the library knows the control; otherwise the second returns
    // the new option mask, so only 0 there means that neither way worked.
    if (OpenSSL::SSL_CTX_ctrl(context, OpenSSL::SSL_CTRL_SET_MIN_PROTO_VERSION, OpenSSL::TLS1_2_VERSION, nullptr) != 1 &&
        OpenSSL::SSL_CTX_ctrl(context, OpenSSL::SSL_CTRL_OPTIONS, oldVersions, nullptr) == 0) {
        throw std::runtime_error("failed to set the minimum TLS version");
    }
    OpenSSL::SSL_CTX_set_default_verify_paths(context);
    if (!caFile.empty() && OpenSSL::SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
        OpenSSL::ERR_clear_error();
        throw std::runtime_error("failed to load CA file " + caFile);
    }
    // A client context verifies nothing by default: without this, a bad chain would not stop the
    // handshake.
    OpenSSL::SSL_CTX_set_verify(context, OpenSSL::SSL_VERIFY_PEER, nullptr);
    return context;
}

bool isAddress(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

SslHandshake::SslHandshake(TcpParent* parent, int socket, const std::string& hostname, const std::string& caFile)
    : TcpExtState(parent), _context(OpenSSL::TLS_client_method()), _ssl(prepare(_context, caFile))
{
    OpenSSL::SSL_set_connect_state(_ssl);
    // An empty name would switch the host check off.
    X509_VERIFY_PARAM_st* param = OpenSSL::SSL_get0_param(_ssl);
    bool address = isAddress(hostname);
    bool named = false;
    if (hostname.empty() || param == nullptr) {
        named = false;
    } else if (address) {
        named = OpenSSL::X509_VERIFY_PARAM_set1_ip_asc(param, hostname.c_str()) == 1;
    } else {
        OpenSSL::X509_VERIFY_PARAM_set_hostflags(param, OpenSSL::X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = OpenSSL::X509_VERIFY_PARAM_set1_host(param, hostname.data(), hostname.size()) == 1;
    }
    if (!named) {
        // The error queue belongs to the thread, so an entry left here could distort a later
        // SSL_get_error() for another connection.
        OpenSSL::ERR_clear_error();
        throw std::runtime_error("failed to set the host name to verify");
    }
    // A server name is a host name: RFC 6066 leaves addresses out.
    if (!address) {
        OpenSSL::SSL_ctrl(_ssl, OpenSSL::SSL_CTRL_SET_TLSEXT_HOSTNAME, OpenSSL::TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(hostname.c_str()));
    }
    if (OpenSSL::SSL_set_fd(_ssl, socket) == 0) {
        OpenSSL::ERR_clear_error();
        throw std::runtime_error("failed to associate filedescriptor with ssl socket");
    }
}

void SslHandshake::start(TcpExtState* previous, TcpOutBuffer&& buffer)
{
    // Must come before onIdle(), which registers the adopted _socket.
    adopt(previous);
    _out = std::move(buffer);
    _parent->onIdle(this, _socket, writable);
}

std::unique_ptr<TcpState> SslHandshake::process(const Monitor& monitor, int fd, int)
{
    if (fd != _socket || _socket < 0) return nullptr;
    // SSL_get_error() also consults the error queue and errno; stale values could turn a plain
    // "want read" into a failure.
    OpenSSL::ERR_clear_error();
    errno = 0;
    int result = OpenSSL::SSL_do_handshake(_ssl);
    if (result == 1) {
        bool accepted = _parent->onSecured(this, _ssl);
        // The callback may have destroyed this object, so no member is touched until the monitor
        // has been asked.
        if (!monitor.valid()) return nullptr;
        if (accepted) return std::make_unique<SslConnected>(this, std::move(_ssl), std::move(_out), _closed);
        _parent->onError(this, "TLS connection has been rejected", true);
        if (!monitor.valid()) return nullptr;
        // The refusal still ends with a TLS close.
        return std::make_unique<SslShutdown>(this, std::move(_ssl));
    }
    int error = OpenSSL::SSL_get_error(_ssl, result);
    if (error == OpenSSL::SSL_ERROR_WANT_READ) {
        // Waiting for writability here too would wake the loop again and again, since an idle
        // socket is nearly always writable.
        _parent->onIdle(this, _socket, readable);
        return nullptr;
    }
    if (error == OpenSSL::SSL_ERROR_WANT_WRITE) {
        _parent->onIdle(this, _socket, readable | writable);
        return nullptr;
    }
    // Built before the callback, which may destroy this object together with _ssl.
    SslErrorPrinter text(error, _ssl);
    _parent->onError(this, text.data(), true);
    if (!monitor.valid()) return nullptr;
    return std::make_unique<TcpClosed>(this);
}

} // namespace AMQP
