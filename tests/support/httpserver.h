#pragma once

// The HTTP server of the tests, on 127.0.0.1 (or another loopback address)
// and an ephemeral port, built on the project's own loop and TCP sockets.
// It answers each complete request (its header, and a body by
// content-length or chunked) on whatever connection it came, in one of three
// ways, the first that applies:
//   route    a function of the request text, when set;
//   paths    fixed answers by request path (serve, redirect; 404 for paths
//            it does not know), once one is set;
//   script   the next response of the script given at construction; after
//            the last one it closes the connection unanswered.
// It records every request and what each connection received. Answers go
// out whole or trickled in about 200 pieces, one per loop turn; requests
// below a held prefix wait until release(). Connections may start TLS, and
// may have to begin with a PROXY protocol version 2 header.
//
// HttpServer runs on the test's own loop and is used on that loop's thread
// only, except where a member says otherwise; HttpServerThread runs one on a
// private loop on a thread of its own, for tests whose client blocks or is
// another process. Neither is copyable.

#include "dnslib/ip.h"
#include "event/loop.h"
#include "network/tcphandler.h"
#include "network/tcpsocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Testing {

// One answer of the server: the bytes sent as they are. Intentionally
// copyable.
struct Response {
    std::string bytes;
    bool close = false; // close the connection after it
};

// How the server writes its answers: whole, or in about 200 small pieces,
// one per loop turn, so that the client reads them in many parts.
enum class Feed { whole, trickle };

class HttpServer : public Quillmere::Network::TcpHandler {
public:
    // Listens at once on `address` and `port` (0: one the system picks);
    // fails the calling test when it cannot. `proxyheader`: every connection
    // must begin with a PROXY protocol version 2 header, which is kept apart.
    // REQUIRES: `loop` outlives the server.
    HttpServer(Quillmere::Event::Loop* loop, std::vector<Response> script, Feed feed = Feed::whole,
               bool proxyheader = false, DNS::Ip const& address = DNS::Ip("127.0.0.1"), uint16_t port = 0);
    ~HttpServer() override;

    // When set, each request is answered with what it returns (the request
    // text whole).
    std::function<Response(std::string const& request)> route;

    // When set, every accepted connection starts TLS with this server
    // context first. REQUIRES: it outlives the server.
    Quillmere::OpenSSL::SslContext const* tls = nullptr;

    // Every request, and the number of the connection it came on (from 0).
    std::vector<std::string> requests;
    std::vector<size_t> connectionOf;
    // The bytes each connection received, PROXY headers left out.
    std::vector<std::string> streams;
    // The PROXY header of each connection.
    std::vector<std::string> proxyheaders;
    // The peer ("address:port") of each connection.
    std::vector<std::string> peers;

    // The answers by path (safe from any thread): `path` gets `status` with
    // `body` of type `type`, or "302 Found" to `location`; HTTP/1.0, and the
    // connection is closed after it.
    void serve(std::string const& path, std::string body, std::string type, int status = 200);
    void redirect(std::string const& path, std::string location);

    // Requests whose path begins with `prefix` (safe from any thread) wait
    // until release(), or at most `limit` seconds, so that a client's
    // operations stay in progress while a test looks at them. They are
    // answered by path as `prefix` followed by the path's file name (after
    // its last '/'), so that many distinct addresses share one answer.
    void hold(std::string const& prefix, double limit = 30.0);

    // Lets every held request, now and later, be answered (safe from any
    // thread).
    void release();

    // How many requests wait for release() now (safe from any thread).
    size_t held() const { return _held; }

    // Answers by path from now on, even before any path is served.
    void answerByPath();

    // A copy of `requests` (safe from any thread).
    std::vector<std::string> recorded() const;

    uint16_t port() const { return _port; }
    size_t connections() const { return _peers.size(); }

    // How many connections their client has closed (or broken) so far.
    size_t closedByClient() const { return _closedByClient; }

    // Closes every connection now, as a server does with connections that
    // were idle too long; later requests come on new connections.
    void closeAll();

    // The address of `path` on this server ("http://127.0.0.1:<port><path>").
    std::string url(std::string const& path) const;

    void onConnect(Quillmere::Network::TcpSocket* listening) override;

private:
    struct Peer;
    struct Answer {
        std::string body;
        std::string type;
        int status;
        std::string location; // a redirect when not empty
    };

    void received(Peer& peer, std::string request);
    void answer(Peer& peer, std::string const& request);
    void send(Peer& peer, Response const& response);
    Response byPath(std::string const& path) const;

    Quillmere::Event::Loop* _loop;
    Quillmere::Network::TcpSocket _listener;
    std::vector<Response> _script;
    size_t _next = 0;
    Feed _feed;
    bool _proxyheader;
    uint16_t _port = 0;
    std::string _host;
    std::vector<std::unique_ptr<Peer>> _peers;
    // Guards what other threads may touch: the recorded requests, the
    // answers by path and the held prefixes.
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _paths;
    bool _byPath = false;
    std::vector<std::pair<std::string, double>> _holds;
    std::atomic<bool> _released{false};
    std::atomic<size_t> _held{0};
    size_t _closedByClient = 0;
    // Connections accepted (safe from any thread).
    std::atomic<size_t> _accepted{0};

    friend class HttpServerThread;
};

// An HttpServer on 127.0.0.1 (or `address`) on a private loop run by a
// thread of its own, from construction until the object goes (the thread is
// joined; requests still held are dropped). Its members are safe from any
// thread. Without a route it answers by path only (404 for every path until
// one is served).
class HttpServerThread {
public:
    HttpServerThread();
    // With `tls`, every connection starts TLS with that server context (and
    // url() names https). REQUIRES: `tls` outlives the server.
    explicit HttpServerThread(std::function<Response(std::string const& request)> route,
                              DNS::Ip const& address = DNS::Ip("127.0.0.1"),
                              Quillmere::OpenSSL::SslContext const* tls = nullptr);
    HttpServerThread(HttpServerThread const&) = delete;
    HttpServerThread& operator=(HttpServerThread const&) = delete;
    ~HttpServerThread();

    // As HttpServer's.
    void serve(std::string const& path, std::string body, std::string type, int status = 200);
    void redirect(std::string const& path, std::string location);
    void hold(std::string const& prefix, double limit = 30.0);
    void release();
    size_t held() const;
    std::string url(std::string const& path) const;
    uint16_t port() const { return _port; }

    // The connections accepted so far.
    size_t connections() const;

    // Every request so far, whole.
    std::vector<std::string> requests() const;
    // Their heads (request line and header lines, each with its CR LF).
    std::vector<std::string> heads() const;
    // Their paths (request targets).
    std::vector<std::string> paths() const;

private:
    std::atomic<bool> _stop{false};
    HttpServer* _server = nullptr; // lives on the thread, from start to join
    uint16_t _port = 0;
    std::thread _thread;
};

// The target of a request text ("GET /a HTTP/1.1 ..." gives "/a").
std::string requestTarget(std::string const& request);

} // namespace Testing
