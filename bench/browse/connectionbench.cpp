// The receive path of a download connection: one request and its response
// per iteration on a kept-alive loopback connection, the server on the same
// loop. Bodies by length and chunked, from a small image to a large
// attachment; the figure is body bytes per second through the client.

#include "browse/connection.h"
#include "browse/fixedheaders.h"
#include "browse/handler.h"
#include "browse/header.h"
#include "browse/httpconnection.h"
#include "dns/hostname.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using Quillmere::Browse::Connection;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace {

// Answers every request (up to its empty line) with the same response.
class Server : public Quillmere::Network::TcpHandler {
public:
    Server(Quillmere::Event::Loop* loop, std::string response) : _listener(loop, this), _response(std::move(response))
    {
        _listener.listen(DNS::Ip("127.0.0.1"), 0, false);
        port = Quillmere::Network::SocketAddress(&_listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        _peer = std::make_unique<TcpSocket>(listening->loop(), listening, this);
        _peer->setNodelay(true);
    }

    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        for (size_t end; (end = buffer->find("\r\n\r\n", 0, 4)) != Buffer::npos;) {
            buffer->shrink(end + 4);
            socket->write(_response.data(), _response.size(), true);
        }
    }

    uint16_t port = 0;

private:
    TcpSocket _listener;
    std::unique_ptr<TcpSocket> _peer;
    std::string _response;
};

// Sends a request whenever the connection is available and counts the
// completed responses.
class Client : public Quillmere::Browse::Handler {
public:
    void onFailed(char const*) override { failed = true; }
    void onExpired(Connection*) override { failed = true; }
    void onAvailable(Connection* connection) override
    {
        if (!wanted) return;
        wanted = false;
        connection->request("GET", "/image.png", 10);
        connection->emptyline();
    }
    void onHeader(Connection*, Quillmere::Browse::Header const&) override {}
    void onReceived(Connection*, char const*, unsigned long size) override { received += size; }
    void onCompleted(Connection*) override { ++completed; }
    void onLost(Connection*) override { failed = true; }
    void onClosed(Connection*) override { failed = true; }

    Connection* connection = nullptr;
    bool wanted = true;
    bool failed = false;
    size_t completed = 0;
    size_t received = 0;
};

std::string lengthResponse(size_t size)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'b');
}

std::string chunkedResponse(size_t size, size_t chunk)
{
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
    char line[32];
    for (size_t left = size; left > 0;) {
        size_t n = std::min(chunk, left);
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        response += line;
        response.append(n, 'c');
        response += "\r\n";
        left -= n;
    }
    return response + "0\r\n\r\n";
}

void run(benchmark::State& state, std::string const& response)
{
    Quillmere::Event::ThreadLoop loop;
    Server server(&loop, response);
    Quillmere::Dns::Hostname host("images.example.com", true);
    Quillmere::Browse::FixedHeaders fixed;
    Client client;
    // A connection owns itself; this one goes with abort at the end.
    auto* connection = new Quillmere::Browse::HttpConnection(&loop, host, fixed, DNS::Ip("0.0.0.0"),
                                                             DNS::Ip("127.0.0.1"), server.port, 3600.0, nullptr, &client);
    for (auto _ : state) {
        size_t target = client.completed + 1;
        if (client.completed > 0) {
            client.wanted = true;
            client.onAvailable(connection);
        }
        while (client.completed < target && !client.failed) ev_run(loop.loop(), EVRUN_ONCE);
        if (client.failed) {
            state.SkipWithError("the connection failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(client.received));
    connection->abort();
}

void ByLength(benchmark::State& state)
{
    run(state, lengthResponse(static_cast<size_t>(state.range(0))));
}
BENCHMARK(ByLength)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void Chunked(benchmark::State& state)
{
    run(state, chunkedResponse(static_cast<size_t>(state.range(0)), 8192));
}
BENCHMARK(Chunked)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
