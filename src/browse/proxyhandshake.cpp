#include "browse/proxyhandshake.h"

#include "browse/proxy.h"
#include "network/netaddress.h"
#include "network/proxyheader.h"
#include "network/tcpsocket.h"

#include <cstring>
#include <exception>

namespace Quillmere::Browse {

namespace {

// The reply codes of RFC 1928 from 1 on.
char const* const socksFailures[] = {
    "general SOCKS server failure", "connection not allowed by ruleset", "Network unreachable",
    "Host unreachable",             "Connection refused",                "TTL expired",
    "Command not supported",        "Address type not supported",
};

} // namespace

ProxyHandshake::ProxyHandshake(DNS::Ip const& target, unsigned short port, int type, Handler* handler)
    : _target(target), _port(port), _type(type), _handler(handler)
{
}

// Destroying a running exchange gives the socket back to its previous
// handler.
ProxyHandshake::~ProxyHandshake() = default;

bool ProxyHandshake::execute(Network::TcpSocket* socket)
{
    try {
        switch (_type) {
        case Proxy::socks: _socks = std::make_unique<Network::SocksHandshake>(socket, _target, _port, this); return true;
        case Proxy::haproxy: return proxyheader(socket);
        case Proxy::http:
            _http = std::make_unique<Network::HttpProxyHandshake>(socket, _target, _port, this);
            return true;
        default: return false;
        }
    } catch (std::exception const&) {
        return false;
    }
}

bool ProxyHandshake::proxyheader(Network::TcpSocket* socket)
{
    try {
        // The header tells who made the connection: this side of it.
        Network::SocketAddress source(socket);
        Network::ProxyHeader header(source.ip(), source.port(), _target, _port);
        size_t size = Network::ProxyHeader::fixedSize + header.length();
        if (socket->write(reinterpret_cast<char const*>(header.data()), size, true) < 1) return false;
    } catch (std::exception const&) {
        return false;
    }
    // Nothing comes back: the connection is ready now. The handler may
    // destroy this object.
    _handler->onCompleted(this);
    return true;
}

std::string ProxyHandshake::message(Network::SocksHandshake const& exchange)
{
    if (exchange.error() != nullptr) return exchange.error();
    if (exchange.method() == -1) return "no authentication response received";
    if (exchange.method() == 255) return "authentication unacceptable";
    if (!exchange.complete()) return "incomplete proxy reply";
    int code = exchange.reply().code();
    if (code > 8) return "unassigned";
    if (code >= 1) return socksFailures[code - 1];
    // A reply of code 0 fails only by its version.
    return "unknown SOCKS protocol version";
}

std::string ProxyHandshake::message(Network::HttpProxyHandshake const& exchange)
{
    if (exchange.error() != nullptr) return exchange.error();
    if (!exchange.complete()) return "incomplete reply received from server";
    Network::HttpProxyReply const& reply = exchange.reply();
    if (reply.size() <= 15 || reply.compare(0, 7, "HTTP/1.") != 0) return "invalid reply received from server";
    return "request failed";
}

void ProxyHandshake::complete()
{
    // Destroying the exchange inside its own report is allowed; it has
    // given the socket back already.
    _socks.reset();
    _http.reset();
    _handler->onCompleted(this);
}

void ProxyHandshake::fail(std::string const& message)
{
    _socks.reset();
    _http.reset();
    _handler->onFailed(this, message.c_str());
}

void ProxyHandshake::onCompleted(Network::SocksHandshake*, Network::SocksReply const&)
{
    complete();
}

void ProxyHandshake::onFailed(Network::SocksHandshake* exchange)
{
    fail(message(*exchange));
}

void ProxyHandshake::onCompleted(Network::HttpProxyHandshake*, Network::HttpProxyReply const&)
{
    complete();
}

void ProxyHandshake::onFailed(Network::HttpProxyHandshake* exchange)
{
    fail(message(*exchange));
}

} // namespace Quillmere::Browse
