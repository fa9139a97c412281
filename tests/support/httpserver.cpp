#include "support/httpserver.h"

#include "event/handler.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/proxyheader.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>

using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace Testing {

namespace {

// Calls a function at every expiry of a repeating timer until it returns
// false.
class Ticker : public Quillmere::Event::TimerHandler {
public:
    Ticker(Quillmere::Event::Loop* loop, double interval, std::function<bool()> tick)
        : _timer(this, interval, interval), _tick(std::move(tick))
    {
        _timer.start(loop->loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        if (!_tick()) _timer.stop();
    }

    // Whether it still ticks.
    bool running() const { return _timer.running(); }

private:
    Quillmere::Event::TimerWatcher _timer;
    std::function<bool()> _tick;
};

// The length of the first complete request in `text`, 0 while incomplete.
size_t requestLength(std::string const& text)
{
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    size_t body = end + 4;
    std::string head = text.substr(0, body);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        return text.size() >= body + length ? body + length : 0;
    }
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
        size_t last = text.find("0\r\n\r\n", body);
        while (last != std::string::npos && last != body && text.compare(last - 2, 2, "\r\n") != 0) {
            last = text.find("0\r\n\r\n", last + 1);
        }
        return last == std::string::npos ? 0 : last + 5;
    }
    return body;
}

// The file name of a path (after its last '/').
std::string fileName(std::string const& path) { return path.substr(path.rfind('/') + 1); }

char const* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Answer";
    }
}

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string requestTarget(std::string const& request)
{
    size_t const start = request.find(' ');
    size_t const end = start == std::string::npos ? start : request.find_first_of(" \r\n", start + 1);
    return end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
}

struct HttpServer::Peer : public Quillmere::Network::TcpHandler {
    Peer(HttpServer* server, TcpSocket* listening, size_t index)
        : server(server), socket(listening->loop(), listening, this), index(index)
    {
        socket.setNodelay(true);
    }

    void onData(TcpSocket*, Buffer* buffer) override
    {
        std::string got(buffer->size(), '\0');
        buffer->copyto(got.data(), 0, 0);
        buffer->shrink(got.size());
        pending += got;
        if (server->_proxyheader && !headerDone) {
            size_t need = 0;
            try {
                need = Quillmere::Network::ProxyHeader::measure(pending.data(), pending.size());
            } catch (std::exception const&) {
                socket.close();
                return;
            }
            if (pending.size() < need) return;
            server->proxyheaders[index] = pending.substr(0, need);
            pending.erase(0, need);
            headerDone = true;
        }
        server->streams[index] += pending.substr(consumed);
        consumed = pending.size();
        while (size_t length = requestLength(pending)) {
            std::string request = pending.substr(0, length);
            pending.erase(0, length);
            consumed = pending.size();
            server->received(*this, std::move(request));
        }
    }

    void onLost(TcpSocket*) override { ++server->_closedByClient; }
    void onClosed(TcpSocket*) override {}

    HttpServer* server;
    TcpSocket socket;
    size_t index;
    std::string pending;
    size_t consumed = 0;
    bool headerDone = false;
    // Requests that wait for release(), in order, with the time they came
    // and how long they may wait; a later request of the connection waits
    // behind them.
    struct Parked {
        std::string request;
        bool held; // counted in held()
        double since;
        double limit;
    };
    std::vector<Parked> parked;
    std::unique_ptr<Ticker> waiting;
    std::vector<std::unique_ptr<Ticker>> tickers;
};

HttpServer::HttpServer(Quillmere::Event::Loop* loop, std::vector<Response> script, Feed feed, bool proxyheader,
                       DNS::Ip const& address, uint16_t port)
    : _loop(loop), _listener(loop, this), _script(std::move(script)), _feed(feed), _proxyheader(proxyheader)
{
    EXPECT_TRUE(_listener.listen(address, port, false));
    _port = Quillmere::Network::SocketAddress(&_listener).port();
    std::ostringstream host;
    host << address;
    _host = address.version() == 6 ? "[" + host.str() + "]" : host.str();
}

HttpServer::~HttpServer() = default;

void HttpServer::serve(std::string const& path, std::string body, std::string type, int status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _paths[path] = Answer{std::move(body), std::move(type), status, {}};
    _byPath = true;
}

void HttpServer::redirect(std::string const& path, std::string location)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _paths[path] = Answer{{}, {}, 302, std::move(location)};
    _byPath = true;
}

void HttpServer::answerByPath()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _byPath = true;
}

void HttpServer::hold(std::string const& prefix, double limit)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _holds.emplace_back(prefix, limit);
}

void HttpServer::release() { _released = true; }

void HttpServer::closeAll()
{
    for (auto const& peer : _peers) peer->socket.close();
}

std::vector<std::string> HttpServer::recorded() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return requests;
}

std::string HttpServer::url(std::string const& path) const
{
    return (tls != nullptr ? "https://" : "http://") + _host + ":" + std::to_string(_port) + path;
}

void HttpServer::onConnect(TcpSocket* listening)
{
    ++_accepted;
    streams.emplace_back();
    proxyheaders.emplace_back();
    _peers.push_back(std::make_unique<Peer>(this, listening, _peers.size()));
    if (tls != nullptr) {
        EXPECT_TRUE(_peers.back()->socket.startTls(*tls, 10.0, nullptr));
    }
    Quillmere::Network::PeerAddress peer(&_peers.back()->socket);
    std::ostringstream text;
    text << peer.ip() << ":" << peer.port();
    peers.push_back(text.str());
}

void HttpServer::received(Peer& peer, std::string request)
{
    double limit = 0;
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        requests.push_back(request);
        connectionOf.push_back(peer.index);
        std::string const path = requestTarget(request);
        for (auto const& [prefix, bound] : _holds) {
            if (path.rfind(prefix, 0) == 0) {
                held = true;
                limit = bound;
            }
        }
    }
    if (peer.parked.empty() && (!held || _released)) {
        answer(peer, request);
        return;
    }
    held = held && !_released;
    if (held) ++_held;
    peer.parked.push_back(Peer::Parked{std::move(request), held, seconds(), held ? limit : 0.0});
    // A ticker that emptied the list before has stopped: a new one serves
    // a connection that waits again.
    if (peer.waiting && peer.waiting->running()) return;
    peer.waiting = std::make_unique<Ticker>(_loop, 0.01, [this, &peer] {
        while (!peer.parked.empty()) {
            Peer::Parked const& first = peer.parked.front();
            bool const due = _released || seconds() - first.since >= first.limit;
            if (!due) return true;
            if (first.held) --_held;
            std::string const request = first.request;
            peer.parked.erase(peer.parked.begin());
            answer(peer, request);
        }
        return false;
    });
}

Response HttpServer::byPath(std::string const& path) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _paths.find(path);
    for (auto const& hold : _holds) {
        if (path.rfind(hold.first, 0) == 0) found = _paths.find(hold.first + fileName(path));
    }
    if (found == _paths.end()) return Response{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", true};
    Answer const& answer = found->second;
    if (!answer.location.empty()) {
        return Response{"HTTP/1.0 302 Found\r\nLocation: " + answer.location + "\r\nContent-Length: 0\r\n\r\n", true};
    }
    return Response{"HTTP/1.0 " + std::to_string(answer.status) + " " + reason(answer.status) +
                        "\r\nContent-Type: " + answer.type + "\r\nContent-Length: " +
                        std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body,
                    true};
}

void HttpServer::answer(Peer& peer, std::string const& request)
{
    bool byPath;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        byPath = _byPath;
    }
    if (route) {
        send(peer, route(request));
    } else if (byPath) {
        send(peer, HttpServer::byPath(requestTarget(request)));
    } else if (_next < _script.size()) {
        send(peer, _script[_next++]);
    } else {
        peer.socket.close();
    }
}

void HttpServer::send(Peer& peer, Response const& response)
{
    if (_feed == Feed::whole) {
        if (!response.bytes.empty()) peer.socket.write(response.bytes.data(), response.bytes.size(), true);
        if (response.close) peer.socket.close();
        return;
    }
    auto bytes = std::make_shared<std::string>(response.bytes);
    size_t piece = std::max<size_t>(1, bytes->size() / 200);
    auto at = std::make_shared<size_t>(0);
    TcpSocket* socket = &peer.socket;
    bool close = response.close;
    peer.tickers.push_back(std::make_unique<Ticker>(_loop, 0.0005, [socket, bytes, piece, at, close] {
        if (*at < bytes->size()) {
            size_t n = std::min(piece, bytes->size() - *at);
            socket->write(bytes->data() + *at, n, true);
            *at += n;
        }
        if (*at < bytes->size()) return true;
        if (close) socket->close();
        return false;
    }));
}

namespace {

// Wakes a private loop now and then, so that it sees a request to stop.
struct Tick : Quillmere::Event::TimerHandler {};

} // namespace

HttpServerThread::HttpServerThread() : HttpServerThread(nullptr) {}

HttpServerThread::HttpServerThread(std::function<Response(std::string const& request)> route, DNS::Ip const& address,
                                   Quillmere::OpenSSL::SslContext const* tls)
{
    std::promise<void> started;
    auto ready = started.get_future();
    _thread = std::thread([this, route = std::move(route), address, tls, &started] {
        Quillmere::Event::ThreadLoop loop;
        HttpServer server(&loop, {}, Feed::whole, false, address);
        server.tls = tls;
        if (route) server.route = route;
        else server.answerByPath();
        Tick tick;
        Quillmere::Event::TimerWatcher timer(&tick, 0.02, 0.02);
        timer.start(loop.loop());
        _server = &server;
        _port = server.port();
        started.set_value();
        while (!_stop) ev_run(loop.loop(), EVRUN_ONCE);
    });
    ready.get();
}

HttpServerThread::~HttpServerThread()
{
    _stop = true;
    _thread.join();
}

void HttpServerThread::serve(std::string const& path, std::string body, std::string type, int status)
{
    _server->serve(path, std::move(body), std::move(type), status);
}

void HttpServerThread::redirect(std::string const& path, std::string location)
{
    _server->redirect(path, std::move(location));
}

void HttpServerThread::hold(std::string const& prefix, double limit) { _server->hold(prefix, limit); }

void HttpServerThread::release() { _server->release(); }

size_t HttpServerThread::held() const { return _server->held(); }

size_t HttpServerThread::connections() const { return _server->_accepted; }

std::string HttpServerThread::url(std::string const& path) const { return _server->url(path); }

std::vector<std::string> HttpServerThread::requests() const { return _server->recorded(); }

std::vector<std::string> HttpServerThread::heads() const
{
    std::vector<std::string> heads;
    for (std::string const& request : requests()) heads.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
    return heads;
}

std::vector<std::string> HttpServerThread::paths() const
{
    std::vector<std::string> paths;
    for (std::string const& request : requests()) paths.push_back(requestTarget(request));
    return paths;
}

} // namespace Testing
