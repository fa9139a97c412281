// TLS on a TCP socket: the bulk path (plaintext bytes per second from our
// client to our server over loopback, through the TLS watcher's write and
// read steps) and the set-up cost of a session (handshakes per second,
// verifying the server's chain and name); and the host check an HTTPS
// download runs on every certificate (patterns against the Public Suffix
// List). Certificates are made once with the openssl command.

#include "dns/hostname.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"
#include "openssl/pattern.h"
#include "openssl/sslcontext.h"
#include "support/tlsfixture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using Quillmere::Event::ThreadLoop;
using Quillmere::Network::Buffer;
using Quillmere::Network::TcpHandler;
using Quillmere::Network::TcpSocket;
using Quillmere::OpenSSL::SslContext;

namespace {

// The server end: accepts, starts TLS, counts what arrives.
class Sink : public TcpHandler {
public:
    Sink(ThreadLoop* loop, SslContext const& context) : _loop(loop), _context(context), _listener(loop, this)
    {
        _listener.listen(DNS::Ip("127.0.0.1"), 0, false);
        port = Quillmere::Network::SocketAddress(&_listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        _peer = std::make_unique<TcpSocket>(_loop, listening, this);
        _peer->startTls(_context, 30.0, nullptr);
    }
    void onData(TcpSocket*, Buffer* buffer) override
    {
        received += buffer->size();
        buffer->shrink(buffer->size());
    }
    void onLost(TcpSocket*) override { ended = true; }
    void onClosed(TcpSocket*) override { ended = true; }

    uint16_t port = 0;
    size_t received = 0;
    bool ended = false;

private:
    ThreadLoop* _loop;
    SslContext const& _context;
    TcpSocket _listener;
    std::unique_ptr<TcpSocket> _peer;
};

// The client end: starts TLS for "localhost" once connected.
class Source : public TcpHandler {
public:
    explicit Source(SslContext const& context) : _context(context) {}
    void onConnected(TcpSocket* socket) override { socket->startTls(_context, 30.0, "localhost"); }
    void onSecured(TcpSocket*) override { secured = true; }
    void onClosed(TcpSocket*) override { ended = true; }
    void onLost(TcpSocket*) override { ended = true; }

    bool secured = false;
    bool ended = false;

private:
    SslContext const& _context;
};

struct Contexts {
    SslContext client{true};
    std::unique_ptr<SslContext> server;
    bool ok = false;

    Contexts()
    {
        auto const& files = Testing::TlsFiles::instance();
        if (!files.error.empty()) return;
        client.set_CAfile(files.ca.c_str());
        client.verifyPeer(true);
        server = std::make_unique<SslContext>(files.server.certificate.c_str(), files.server.key.c_str());
        ok = true;
    }
};

template <typename Done>
void run(ThreadLoop& loop, Done const& done)
{
    while (!done()) ev_run(loop.loop(), EVRUN_ONCE);
}

void BM_TlsTransfer(benchmark::State& state)
{
    Contexts contexts;
    if (!contexts.ok) return state.SkipWithError("no certificates");
    ThreadLoop loop;
    Sink sink(&loop, *contexts.server);
    Source source(contexts.client);
    TcpSocket socket(&loop, &source);
    socket.connect(DNS::Ip("127.0.0.1"), sink.port, 5.0);
    run(loop, [&] { return source.secured || source.ended; });
    if (!source.secured) return state.SkipWithError("no TLS session");
    std::string const payload(static_cast<size_t>(state.range(0)), 'x');
    size_t expected = 0;
    for (auto _ : state) {
        socket.write(payload.data(), payload.size(), true);
        expected += payload.size();
        run(loop, [&] { return sink.received >= expected || sink.ended; });
    }
    state.SetBytesProcessed(static_cast<int64_t>(expected));
}
BENCHMARK(BM_TlsTransfer)->Arg(16 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_TlsHandshake(benchmark::State& state)
{
    Contexts contexts;
    if (!contexts.ok) return state.SkipWithError("no certificates");
    ThreadLoop loop;
    Sink sink(&loop, *contexts.server);
    for (auto _ : state) {
        Source source(contexts.client);
        TcpSocket socket(&loop, &source);
        socket.connect(DNS::Ip("127.0.0.1"), sink.port, 5.0);
        run(loop, [&] { return source.secured || source.ended; });
        if (!source.secured) return state.SkipWithError("handshake failed");
        socket.close();
        run(loop, [&] { return source.ended; });
    }
}
BENCHMARK(BM_TlsHandshake)->Unit(benchmark::kMicrosecond);

void BM_CertificateNamePattern(benchmark::State& state)
{
    Quillmere::Dns::Hostname host("mail.example.co.uk", false);
    for (auto _ : state) {
        Quillmere::OpenSSL::Pattern pattern("*.example.co.uk");
        benchmark::DoNotOptimize(pattern.match(host));
    }
}
BENCHMARK(BM_CertificateNamePattern);

} // namespace
