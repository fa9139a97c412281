#pragma once

#include "dns/iprange.h"
#include "event/handler.h"
#include "event/watcher.h"
#include "httpd/handler.h"
#include "network/tcphandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// Server accepts HTTP/1.x connections on plain and TLS listening sockets of
// one loop and gives each a Connection for its Handler. At most
// maxConnections connections live at a time: when the count reaches it the
// listening sockets stop accepting, and they resume when a connection ends
// (connection ends may be counted from any thread; the listening sockets
// always resume on the loop thread). Peers in one of the proxied ranges
// must begin with a PROXY header (version 2), whose addresses then count as
// the connection's. When the server has TLS listening sockets, plain
// connections are redirected to TLS (the server is their handler).
//
// Ownership: the server owns its listening sockets, and deletes the
// connections and websockets still alive when it is destroyed (a connection
// whose response runs on a thread is waited for; see Connection::thread). It does not own the loop,
// the TLS context or the handler, which must outlive it. Its wake-up
// watcher never keeps the loop running by itself.
//
// Thread safety: everything on the loop thread, except decrement(), which
// any thread may call.

namespace DNS {
class Ip;
}

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {
class TcpSocket;
}

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Dns {
class IpAddress;
}

namespace Quillmere::Httpd {

class Connection;
class WebSocket;

class Server : public Network::TcpHandler, public Event::SyncHandler, public Handler {
public:
    // A server on `loop` for `handler`, with `context` for TLS sockets (may
    // be null: then no TLS sockets), at most `maxConnections` connections at
    // a time (0: no limit). Listens nowhere yet.
    Server(Event::Loop* loop, OpenSSL::SslContext* context, Httpd::Handler* handler, int maxConnections);
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Closes the listening sockets and deletes the connections.
    ~Server() override;

    // Listens on address and port (0: one the system picks), with TLS when
    // `secure`. False when TLS is asked without a context, or when the
    // socket cannot listen (address in use, no permission).
    bool listen(Dns::IpAddress const& address, unsigned short port, bool secure);

    // The port of the first listening socket of the kind on 443 (TLS) or 80
    // (plain), else of the last one; 0 without any.
    unsigned short port(bool secure) const;

    // Closes every listening socket (plain first); connections stay.
    void close();

    // Lowers the connection count; at the limit, the listening sockets
    // resume (on the loop thread). Any thread.
    void decrement();

    // Whether a peer at `address` must begin with a PROXY header.
    bool proxied(DNS::Ip const& address) const;

    // Complete header lines ("name: value" and CR LF each) written after
    // every status line. Fill before serving.
    std::string& fixedHeaders() { return _fixedHeaders; }
    std::string const& fixedHeaders() const { return _fixedHeaders; }

    // Appends one line to the fixed header lines. Throws std::runtime_error
    // "invalid header line" when name or value holds CR or LF.
    void fixedHeader(char const* name, char const* value);

    // The address ranges whose peers must send a PROXY header. Fill before
    // serving.
    std::vector<Dns::IpRange>& proxyRanges() { return _proxyRanges; }

    Event::Loop* loop() const { return _loop; }
    Httpd::Handler* handler() const { return _handler; }
    OpenSSL::SslContext* context() const { return _context; }

    // The connections counted now.
    int64_t connections() const { return _count.load(); }
    int maxConnections() const { return _max; }

private:
    friend class Connection;
    friend class WebSocket;

    // A listening socket has a connection.
    void onConnect(Network::TcpSocket* listening) override;

    // A connection ended at the limit.
    void onSynchronize() override;

    // Plain connections while TLS sockets exist: redirected to TLS.
    Collector* onFetch(Connection* connection, Header const& header) override;
    Collector* onHeader(Connection* connection, Header const& header) override;
    Endpoint* onConnect(Connection* connection, Header const& header) override;

    // Detaches every listening socket, or resumes it.
    void accepting(bool on);

    // A connection is being deleted.
    void forget(Connection* connection) { _connections.erase(connection); }

    // A websocket took over a connection, or is being deleted.
    void adopt(WebSocket* websocket) { _websockets.insert(websocket); }
    void forget(WebSocket* websocket) { _websockets.erase(websocket); }

    Event::Loop* _loop;
    Event::SyncWatcher _sync;
    std::vector<std::unique_ptr<Network::TcpSocket>> _plain;
    std::vector<std::unique_ptr<Network::TcpSocket>> _secure;
    std::string _fixedHeaders;
    OpenSSL::SslContext* _context;
    Httpd::Handler* _handler;
    std::atomic<int64_t> _count{0};
    int _max;
    std::vector<Dns::IpRange> _proxyRanges;
    std::unordered_set<Connection*> _connections;
    std::unordered_set<WebSocket*> _websockets;
};

} // namespace Quillmere::Httpd
