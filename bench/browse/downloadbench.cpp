// Many small downloads through the download client: 1,000 files from 10
// hosts named in a hosts table (no DNS traffic), all started at once, kept
// alive under the per-host and global limits, from a server on a thread of
// its own on 127.0.0.1 and ::1. The figure is downloads per second; the
// same files fetched by curl (10 transfers at a time, with keep-alive) give
// the figure to compare with. Beside them, the service's own pattern: 100
// downloads from one server, each started when the one before has ended,
// through one client, with a new connection for each (argument 0: no idle
// time, the cost of connecting) and with the client's kept-alive
// connections carried over from one download to the next (argument 1);
// its counter is the connections the server accepted per download.

#include "browse/context.h"
#include "browse/downloader.h"
#include "browse/file.h"
#include "browse/url.h"
#include "dns/resolver.h"
#include "dnslib/config.h"
#include "dnslib/resolvconf.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

namespace {

constexpr int hosts = 10;
constexpr int files = 1000;

// Answers every request (up to its empty line) with a small file, keeping
// each connection open, on 127.0.0.1 and ::1 with one port.
class Server : public Quillmere::Network::TcpHandler {
public:
    explicit Server(Quillmere::Event::Loop* loop) : _four(loop, this), _six(loop, this)
    {
        _four.listen(DNS::Ip("127.0.0.1"), 0, false);
        port = Quillmere::Network::SocketAddress(&_four).port();
        _six.listen(DNS::Ip("::1"), port, false);
        // A server's backlog: with the socket's small one a burst of
        // connects loses SYNs, and each loss costs a second.
        ::listen(_four.fd(), 1024);
        ::listen(_six.fd(), 1024);
    }

    void onConnect(TcpSocket* listening) override
    {
        ++accepted;
        _peers.push_back(std::make_unique<TcpSocket>(listening->loop(), listening, this));
        _peers.back()->setNodelay(true);
    }

    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        static std::string const response =
            "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 43\r\n\r\n" + std::string(43, 'g');
        for (size_t end; (end = buffer->find("\r\n\r\n", 0, 4)) != Buffer::npos;) {
            buffer->shrink(end + 4);
            socket->write(response.data(), response.size(), true);
        }
    }

    // A client that closes its side gets the close of this side at once,
    // as servers do.
    void onLost(TcpSocket* socket) override { socket->close(); }

    uint16_t port = 0;
    // Connections accepted so far (read from other threads).
    static inline std::atomic<size_t> accepted{0};

private:
    TcpSocket _four;
    TcpSocket _six;
    std::vector<std::unique_ptr<TcpSocket>> _peers;
};

// The server on a thread with its own loop, for the life of the program.
class Background {
public:
    Background()
    {
        std::promise<uint16_t> ready;
        auto port = ready.get_future();
        _thread = std::thread([this, &ready] {
            Quillmere::Event::ThreadLoop loop;
            Server server(&loop);
            Tick tick;
            Quillmere::Event::TimerWatcher timer(&tick, 0.05, 0.05);
            timer.start(loop.loop());
            ready.set_value(server.port);
            while (!_stop) ev_run(loop.loop(), EVRUN_ONCE);
        });
        _port = port.get();
    }
    ~Background()
    {
        _stop = true;
        _thread.join();
    }
    uint16_t port() const { return _port; }

    static Background& instance()
    {
        static Background server;
        return server;
    }

private:
    struct Tick : Quillmere::Event::TimerHandler {};
    std::atomic<bool> _stop{false};
    std::thread _thread;
    uint16_t _port = 0;
};

std::string host(int index)
{
    return "h" + std::to_string(index) + ".bench";
}

std::string url(int index, uint16_t port)
{
    return "http://" + host(index % hosts) + ":" + std::to_string(port) + "/file" + std::to_string(index) + ".gif";
}

// A file of the given text in the temporary directory, removed with it.
struct TemporaryFile {
    explicit TemporaryFile(std::string const& content)
    {
        char name[] = "/tmp/glimmerant-bench-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            ssize_t written = write(fd, content.data(), content.size());
            (void)written;
            close(fd);
        }
        path = name;
    }
    ~TemporaryFile() { unlink(path.c_str()); }
    std::string path;
};

struct Count : Quillmere::Browse::Downloader {
    int done = 0;
    int failed = 0;
    void onDownloaded(Quillmere::Browse::File const& file) override
    {
        benchmark::DoNotOptimize(file.size());
        ++done;
    }
    void onFailed(int, char const*) override
    {
        ++done;
        ++failed;
    }
};

void BM_Downloads(benchmark::State& state)
{
    uint16_t port = Background::instance().port();
    std::string table;
    for (int i = 0; i < hosts; ++i) table += "127.0.0.1 " + host(i) + "\n::1 " + host(i) + "\n";
    TemporaryFile hostsFile(table);
    TemporaryFile resolvFile("options timeout:1 attempts:1\n");
    std::vector<Quillmere::Browse::Url> urls;
    for (int i = 0; i < files; ++i) urls.emplace_back(url(i, port));

    Quillmere::Event::ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    *resolver.config() = DNS::Config(DNS::ResolvConf(resolvFile.path.c_str(), false), hostsFile.path.c_str());
    Quillmere::Browse::Context context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr);
    for (auto _ : state) {
        Count count;
        for (auto const& address : urls) context.download(address, &count, 0);
        while (count.done < files) ev_run(loop.loop(), EVRUN_ONCE);
        if (count.failed > 0) state.SkipWithError("downloads failed");
    }
    state.counters["downloads/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Downloads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadsOneAfterAnother(benchmark::State& state)
{
    constexpr int count = 100;
    uint16_t port = Background::instance().port();
    std::vector<Quillmere::Browse::Url> urls;
    for (int i = 0; i < count; ++i) {
        urls.emplace_back("http://127.0.0.1:" + std::to_string(port) + "/file" + std::to_string(i) + ".gif");
    }
    Quillmere::Event::ThreadLoop loop;
    Quillmere::Dns::Resolver resolver(&loop, false);
    Quillmere::Browse::Context context(&loop, DNS::Ip("0.0.0.0"), resolver, nullptr);
    context.idle(state.range(0) != 0 ? 4.0 : 0.0);
    size_t const before = Server::accepted;
    for (auto _ : state) {
        Count done;
        for (auto const& address : urls) {
            int const target = done.done + 1;
            context.download(address, &done, 0);
            while (done.done < target) ev_run(loop.loop(), EVRUN_ONCE);
        }
        if (done.failed > 0) state.SkipWithError("downloads failed");
    }
    state.counters["downloads/s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["connects/download"] =
        static_cast<double>(Server::accepted - before) / (static_cast<double>(state.iterations()) * count);
}
BENCHMARK(BM_DownloadsOneAfterAnother)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl fetches the same files: 10 transfers at a time over kept-alive
// connections, names given with --resolve.
void BM_DownloadsByCurl(benchmark::State& state)
{
    uint16_t port = Background::instance().port();
    std::string config;
    for (int i = 0; i < hosts; ++i) config += "resolve = " + host(i) + ":" + std::to_string(port) + ":127.0.0.1\n";
    for (int i = 0; i < files; ++i) config += "url = \"" + url(i, port) + "\"\noutput = /dev/null\n";
    TemporaryFile list(config);
    std::string command = "curl --silent --no-progress-meter --fail --parallel --parallel-max 10 --config " +
                          list.path + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.counters["downloads/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DownloadsByCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
