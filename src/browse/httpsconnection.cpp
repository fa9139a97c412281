#include "browse/httpsconnection.h"

#include "browse/handler.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "network/certificate.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace Quillmere::Browse {

namespace {

// Time left for TLS when the connection has no time-out of its own: none.
constexpr double unbounded = 0.0;

// The failure text of a connection lost before TLS was up.
constexpr char const* handshakeFailure = "Failed during ssl handshake";

} // namespace

HttpsConnection::HttpsConnection(Event::Loop* loop, Dns::Hostname const& hostname, FixedHeaders const& headers,
                                 DNS::Ip const& local, DNS::Ip const& remote, unsigned short port, double timeout,
                                 Via const* via, Browse::Handler* handler,
                                 std::shared_ptr<OpenSSL::SslContext const> context)
    : HttpConnection(loop, hostname, headers, local, remote, port, timeout, via, handler), _context(std::move(context)),
      _host(&hostname)
{
}

HttpsConnection::~HttpsConnection() = default;

bool HttpsConnection::secure(bool strict) const
{
    return _security == 3 || (_security == 2 && !strict);
}

void HttpsConnection::startTls()
{
    double timeout = _expire > 0.0 ? std::max(_expire - _loop->now(), 0.001) : unbounded;
    // The ASCII form: a server name is sent, and checked, in IDNA form.
    char const* name = _host->ascii();
    if (_socket.startTls(*_context, timeout, name)) _handshaking = true;
    else failed("failed to start TLS");
}

void HttpsConnection::onConnected(Network::TcpSocket*)
{
    guarded([this] {
        connectMade();
        Event::Monitor alive(this);
        if (_handler != nullptr) _handler->onConnected(this);
        if (!alive.valid() || state() == Reading::closed) return;
        if (!_handshake) return startTls();
        // TLS starts from onCompleted, which a PROXY header reaches inside
        // execute.
        if (!_handshake->execute(&_socket) && alive.valid()) failed("failed to execute proxy handshake");
    });
}

void HttpsConnection::onCompleted(ProxyHandshake const*)
{
    // The handshake object stays: this is a call from inside it.
    guarded([this] {
        if (state() != Reading::closed) startTls();
    });
}

void HttpsConnection::onSecured(Network::TcpSocket*)
{
    _handshaking = false;
    guarded([this] {
        try {
            Network::Certificate certificate(_socket);
            if (certificate.secure(*_host, 0)) _security = 3;
            else if (certificate.secure(0)) _security = 2;
            else _security = 0;
        } catch (std::exception const&) {
            _security = 1;
        }
        makeAvailable();
    });
}

void HttpsConnection::onLost(Network::TcpSocket* socket)
{
    if (_security != 0 || state() == Reading::closed) return HttpConnection::onLost(socket);
    // The TLS wait ends with the connection's time at the latest: its
    // time-out is the connection's, said as the connection says it.
    if (_handshaking && _socket.tlsTimedOut()) return handshakeTimedOut();
    // Callers know the text; the library's reason goes with the cause.
    std::string cause = handshakeFailure;
    if (!_socket.tlsError().empty()) cause += ": " + _socket.tlsError();
    end([&cause](Browse::Handler* handler) { handler->onFailedBecause(handshakeFailure, cause.c_str()); });
}

void HttpsConnection::expired()
{
    if (!_handshaking) return HttpConnection::expired();
    handshakeTimedOut();
}

void HttpsConnection::handshakeTimedOut()
{
    // A server that never completes the handshake failed it, in the text
    // callers know for every handshake that fails; the cause says how.
    std::string const cause = std::string(handshakeFailure) + ": " + timedOut();
    end([&cause](Browse::Handler* handler) { handler->onFailedBecause(handshakeFailure, cause.c_str()); });
}

} // namespace Quillmere::Browse
