#include "httpd/server.h"

#include "dns/ipaddress.h"
#include "event/failure.h"
#include "event/loop.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/securelocation.h"
#include "httpd/timestamp.h"
#include "httpd/websocket.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

namespace Quillmere::Httpd {

using Network::TcpSocket;

Server::Server(Event::Loop* loop, OpenSSL::SslContext* context, Httpd::Handler* handler, int maxConnections)
    : _loop(loop), _sync(this), _context(context), _handler(handler), _max(maxConnections > 0 ? maxConnections : 0)
{
    _sync.start(loop->loop());
    // Waiting for wake-ups is no reason for the loop to go on.
    ev_unref(loop->loop());
}

Server::~Server()
{
    close();
    // Connections still alive would reach a server that is gone; they end
    // with it, their collectors aborted, and whoever keeps one sees its
    // monitor turn invalid.
    auto connections = std::move(_connections);
    _connections.clear();
    for (Connection* connection : connections) {
        // A thread that works on the connection is done first: it reads
        // the server pointer.
        connection->join();
        connection->orphan();
        Event::guard("HTTP collector", [&] { connection->abort(); });
        delete connection;
    }
    // Websockets end the same way; their endpoints hear onClosed.
    auto websockets = std::move(_websockets);
    _websockets.clear();
    for (WebSocket* websocket : websockets) websocket->terminate();
    ev_ref(_loop->loop());
    _sync.stop();
}

bool Server::listen(Dns::IpAddress const& address, unsigned short port, bool secure)
{
    if (secure && _context == nullptr) return false;
    auto socket = std::make_unique<TcpSocket>(_loop, this);
    if (!socket->listen(address, port, false)) return false;
    // At the limit already: the new socket waits like the others.
    if (_max > 0 && _count.load() >= _max) socket->detach();
    (secure ? _secure : _plain).push_back(std::move(socket));
    return true;
}

unsigned short Server::port(bool secure) const
{
    auto const& sockets = secure ? _secure : _plain;
    unsigned short const preferred = secure ? 443 : 80;
    unsigned short last = 0;
    for (auto const& socket : sockets) {
        try {
            last = Network::SocketAddress(socket.get()).port();
        } catch (std::runtime_error const&) {
            continue;
        }
        if (last == preferred) return last;
    }
    return last;
}

void Server::close()
{
    _plain.clear();
    _secure.clear();
}

void Server::decrement()
{
    int64_t before = _count.fetch_sub(1);
    if (_max > 0 && before >= _max) _sync.send();
}

bool Server::proxied(DNS::Ip const& address) const
{
    for (auto const& range : _proxyRanges) {
        if (range.contains(address)) return true;
    }
    return false;
}

void Server::fixedHeader(char const* name, char const* value)
{
    if (std::strpbrk(name, "\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr) {
        throw std::runtime_error("invalid header line");
    }
    _fixedHeaders.append(name).append(": ").append(value).append("\r\n");
}

void Server::accepting(bool on)
{
    for (auto* sockets : {&_plain, &_secure}) {
        for (auto& socket : *sockets) {
            if (on) socket->resume();
            else socket->detach();
        }
    }
}

void Server::onConnect(TcpSocket* listening)
{
    bool secure = false;
    for (auto const& socket : _secure) secure = secure || socket.get() == listening;
    // Plain connections are redirected while TLS is offered.
    Httpd::Handler* handler = !_secure.empty() && !secure ? static_cast<Httpd::Handler*>(this) : _handler;
    Connection* connection = nullptr;
    try {
        // The connection owns itself from here on and deletes itself when
        // it ends.
        connection = new Connection(this, listening, handler, secure ? _context : nullptr);
    } catch (std::runtime_error const&) {
        // Told to the handler, or an accept that failed: nothing to count.
        return;
    } catch (...) {
        Event::reportException("HTTP server");
        return;
    }
    _connections.insert(connection);
    int64_t count = _count.fetch_add(1) + 1;
    if (_max > 0 && count >= _max) accepting(false);
}

void Server::onSynchronize()
{
    if (_max == 0 || _count.load() < _max) accepting(true);
}

Collector* Server::onFetch(Connection* connection, Header const& header)
{
    Features features(header);
    try {
        SecureLocation location(header, port(true));
        connection->result(features, 301);
        Timestamp stamp(time(nullptr));
        connection->header("date", 4, stamp.text(), stamp.size());
        static constexpr char lines[] = "content-length: 0\r\nconnection: close\r\ncache-control: no-cache\r\n";
        connection->buffer(lines, sizeof(lines) - 1);
        connection->header("location", 8, location.text().data(), location.text().size());
        connection->buffer("\r\n", 2);
        connection->flush();
        connection->close();
    } catch (std::exception const&) {
        connection->close(features, 404, "");
    }
    return nullptr;
}

Collector* Server::onHeader(Connection*, Header const&)
{
    return nullptr;
}

Endpoint* Server::onConnect(Connection*, Header const&)
{
    return nullptr;
}

} // namespace Quillmere::Httpd
