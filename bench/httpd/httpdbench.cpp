// The HTTP server's hot paths: parsing request heads, decoding a form body,
// kept-alive requests answered at once, and whole metrics scrapes (a new
// connection, the Prometheus page, the close) on loopback, with client and
// server on one loop.

#include "dns/ipaddress.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/formcollector.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/prometheus.h"
#include "httpd/server.h"
#include "httpd/variables.h"
#include "network/buffer.h"
#include "network/tcpsocket.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Quillmere::Httpd;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace {

std::string const curlHead = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\n"
                             "Accept: */*\r\n\r\n";

std::string const browserHead =
    "GET /status/index.html?lang=en&view=full HTTP/1.1\r\nHost: metrics.example.org\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n"
    "Cookie: session=0123456789abcdef0123456789abcdef; theme=dark\r\nUpgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-None-Match: \"abc\", \"def\"\r\n"
    "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\n\r\n";

void parse(benchmark::State& state, std::string const& head)
{
    std::vector<char> bytes(head.size());
    for (auto _ : state) {
        std::memcpy(bytes.data(), head.data(), head.size());
        Header header(bytes.data(), bytes.size());
        Features features(header);
        benchmark::DoNotOptimize(features.flags());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

void BM_ParseCurlHead(benchmark::State& state)
{
    parse(state, curlHead);
}
BENCHMARK(BM_ParseCurlHead);

void BM_ParseBrowserHead(benchmark::State& state)
{
    parse(state, browserHead);
}
BENCHMARK(BM_ParseBrowserHead);

class Sink : public Handler {
public:
    Collector* onSubmit(Connection*, Header const&, Variables const& variables) override
    {
        size = variables.size();
        return nullptr;
    }
    size_t size = 0;
};

// A 64 KiB form body arriving in reads of 1400 bytes.
void BM_DecodeForm(benchmark::State& state)
{
    std::string body;
    for (int i = 0; body.size() < 65536; ++i) body += "name" + std::to_string(i) + "=some+value%20here%21&";
    std::string head = "POST / HTTP/1.1\r\n\r\n";
    Header header(head.data(), head.size());
    Sink sink;
    for (auto _ : state) {
        auto* collector = new FormCollector(&sink, header);
        for (size_t at = 0; at < body.size(); at += 1400) {
            collector->onData(nullptr, body.data() + at, std::min<size_t>(1400, body.size() - at));
        }
        collector->onCompleted(nullptr);
        benchmark::DoNotOptimize(sink.size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeForm);

// Answers every GET: a short text, or the metrics page of the service.
class Pages : public Handler {
public:
    Collector* onFetch(Connection* connection, Header const& header) override
    {
        Features features(header);
        if (header.resource().path() == "/metrics") {
            Prometheus writer(connection, features, "glimmerant_");
            writer.counter("consumed", 123456, "The number of messages consumed from RabbitMQ")
                .counter("rejected", 12, "The number of messages rejected to RabbitMQ")
                .counter("acked", 123440, "The number of messages acked to RabbitMQ")
                .gauge("active", 4, "The number of operations in progress")
                .gauge("queue", 17);
            return nullptr;
        }
        connection->response(features, 200, "text/plain", "ok", 2);
        return nullptr;
    }
};

// A client on the loop: sends a request, reads the answer (to its end by
// content length, or to the close), and stops the loop when it has it.
class Client : public Quillmere::Network::TcpHandler {
public:
    Client(Quillmere::Event::Loop* loop, uint16_t port, std::string request)
        : _loop(loop), _port(port), _request(std::move(request)), _socket(loop, this)
    {
    }

    // Connects (when not connected) and runs one exchange.
    void exchange()
    {
        _done = false;
        if (_socket.state() == TcpSocket::Idle) _socket.connect(DNS::Ip("127.0.0.1"), _port, 5.0);
        else _socket.write(_request.data(), _request.size(), true);
        while (!_done) _loop->run(EVRUN_ONCE);
    }

    void onConnected(TcpSocket* socket) override
    {
        socket->setNodelay(true);
        socket->write(_request.data(), _request.size(), true);
    }
    void onData(TcpSocket*, Buffer* buffer) override
    {
        // "ok" closes a kept-alive response of the short page.
        size_t end = buffer->find("\r\n\r\nok", 0, 6);
        if (end == Buffer::npos) return;
        buffer->shrink(end + 6);
        _done = true;
    }
    void onClosed(TcpSocket*) override { _done = true; }
    void onLost(TcpSocket*) override { _done = true; }
    void onFailure(TcpSocket*) override { _done = true; }
    void onTimeout(TcpSocket*) override { _done = true; }

private:
    Quillmere::Event::Loop* _loop;
    uint16_t _port;
    std::string _request;
    TcpSocket _socket;
    bool _done = false;
};

void BM_KeepAliveRequests(benchmark::State& state)
{
    Quillmere::Event::ThreadLoop loop;
    Pages pages;
    Server server(&loop, nullptr, &pages, 0);
    server.listen(Quillmere::Dns::IpAddress("127.0.0.1", false), 0, false);
    Client client(&loop, server.port(false), "GET /short HTTP/1.1\r\nHost: h\r\n\r\n");
    for (auto _ : state) client.exchange();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_KeepAliveRequests);

void BM_MetricsScrape(benchmark::State& state)
{
    Quillmere::Event::ThreadLoop loop;
    Pages pages;
    Server server(&loop, nullptr, &pages, 50);
    server.listen(Quillmere::Dns::IpAddress("127.0.0.1", false), 0, false);
    for (auto _ : state) {
        // A scrape is a connection of its own: the page ends with its close.
        Client client(&loop, server.port(false), "GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n");
        client.exchange();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MetricsScrape);

} // namespace
