#include "peers.h"

#include "browse/header.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/proxyheader.h"
#include "openssl/sslcontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using Quillmere::Browse::Connection;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace Testing {

namespace {

class Stopper : public Quillmere::Event::TimerHandler {
public:
    using TimerHandler::onExpired;
    void onExpired() override { fired = true; }
    bool fired = false;
};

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

} // namespace

bool runUntil(Quillmere::Event::Loop& loop, std::function<bool()> const& done, double limit)
{
    Stopper stopper;
    Quillmere::Event::TimerWatcher guard(&stopper, limit);
    guard.start(loop.loop());
    while (!done() && !stopper.fired) ev_run(loop.loop(), EVRUN_ONCE);
    return !stopper.fired;
}

uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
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
            server->requests.push_back(pending.substr(0, length));
            server->connectionOf.push_back(index);
            pending.erase(0, length);
            consumed = pending.size();
            server->answer(*this);
        }
    }

    void onLost(TcpSocket*) override {}
    void onClosed(TcpSocket*) override {}

    HttpServer* server;
    TcpSocket socket;
    size_t index;
    std::string pending;
    size_t consumed = 0;
    bool headerDone = false;
    std::vector<std::unique_ptr<Ticker>> tickers;
};

HttpServer::HttpServer(Quillmere::Event::Loop* loop, std::vector<Response> script, Feed feed, bool proxyheader,
                       DNS::Ip const& address, uint16_t port)
    : _loop(loop), _listener(loop, this), _script(std::move(script)), _feed(feed), _proxyheader(proxyheader)
{
    EXPECT_TRUE(_listener.listen(address, port, false));
    _port = Quillmere::Network::SocketAddress(&_listener).port();
}

HttpServer::~HttpServer() = default;

void HttpServer::onConnect(TcpSocket* listening)
{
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

void HttpServer::answer(Peer& peer)
{
    Response routed;
    if (route) routed = route(requests.back());
    else if (_next >= _script.size()) {
        peer.socket.close();
        return;
    }
    Response const& response = route ? routed : _script[_next++];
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

ScriptedPeer::ScriptedPeer(Quillmere::Event::Loop* loop, std::vector<Step> script, bool close)
    : _listener(loop, this), _script(std::move(script)), _close(close)
{
    EXPECT_TRUE(_listener.listen(DNS::Ip("127.0.0.1"), 0, false));
    _port = Quillmere::Network::SocketAddress(&_listener).port();
}

ScriptedPeer::~ScriptedPeer() = default;

void ScriptedPeer::onConnect(TcpSocket* listening)
{
    _socket = std::make_unique<TcpSocket>(listening->loop(), listening, this);
    _listener.close();
    if (_script.empty()) _socket->close();
}

void ScriptedPeer::onData(TcpSocket* socket, Buffer* buffer)
{
    std::string got(buffer->size(), '\0');
    buffer->copyto(got.data(), 0, 0);
    buffer->shrink(got.size());
    received += got;
    while (_step < _script.size() && received.size() - _consumed >= _script[_step].expect) {
        _consumed += _script[_step].expect;
        std::string const& reply = _script[_step++].reply;
        if (!reply.empty()) socket->write(reply.data(), reply.size(), true);
        if (_step == _script.size() && _close) socket->close();
    }
}

bool Recorder::event(Connection* connection, std::string text)
{
    std::string word = text.substr(0, text.find(' '));
    log.push_back(std::move(text));
    return hook && hook(connection, word);
}

void Recorder::onFailed(char const* message)
{
    event(nullptr, std::string("failed ") + message);
}

void Recorder::onExpired(Connection* connection)
{
    event(connection, "expired");
}

void Recorder::onConnected(Connection* connection)
{
    event(connection, "connected");
}

void Recorder::onAvailable(Connection* connection)
{
    if (event(connection, "available")) return;
    if (_next >= _requests.size()) {
        connection->close();
        return;
    }
    Request const& request = _requests[_next++];
    connection->request(request.method.c_str(), request.target.data(), request.target.size());
    for (std::string const& line : request.headers) connection->header(line.data(), line.size());
    connection->emptyline();
    if (!request.body.empty()) connection->send(request.body.data(), request.body.size());
    if (!request.chunks.empty()) {
        for (std::string const& chunk : request.chunks) connection->chunk(chunk.data(), chunk.size());
        connection->chunk(nullptr, 0);
    }
}

void Recorder::onHeader(Connection* connection, Quillmere::Browse::Header const& header)
{
    event(connection, "header " + std::to_string(header.code()));
}

void Recorder::onChunk(Connection* connection, unsigned long size)
{
    event(connection, "chunk " + std::to_string(size));
}

void Recorder::onReceived(Connection* connection, char const* data, unsigned long size)
{
    body.append(data, size);
    // Pieces are not logged: how the bytes are cut depends on the network.
    if (hook) hook(connection, "received");
}

void Recorder::onCompleted(Connection* connection)
{
    event(connection, "completed");
}

void Recorder::onError(Connection* connection, char const* message)
{
    event(connection, std::string("error ") + message);
}

void Recorder::onLost(Connection* connection)
{
    event(connection, "lost");
}

void Recorder::onClosed(Connection* connection)
{
    event(connection, "closed");
}

void Recorder::onAborted()
{
    event(nullptr, "aborted");
}

Process::Process(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) _pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
}

bool waitForPort(uint16_t port)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Microsocks::Microsocks() : _port(freePort())
{
    _process = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(_port)});
    _ready = _process->running() && waitForPort(_port);
}

Tinyproxy::Tinyproxy(uint16_t connectport) : _port(freePort())
{
    char name[] = "/tmp/glimmerant-tinyproxy-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    _config = name;
    std::ofstream(_config) << "Port " << _port << "\n"
                           << "Listen 127.0.0.1\n"
                           << "Allow 127.0.0.1\n"
                           << "ConnectPort " << connectport << "\n"
                           << "LogLevel Critical\n"
                           << "MaxClients 20\n";
    _process = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", _config});
    _ready = _process->running() && waitForPort(_port);
}

Tinyproxy::~Tinyproxy()
{
    _process.reset();
    unlink(_config.c_str());
}

} // namespace Testing
