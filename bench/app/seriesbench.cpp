// The daemon under a long series of ordinary requests, as a deployment sees
// it: the daemon executable of this build (or the one GLIMMERANT_SERIES_DAEMON
// names, to compare another build with it) started against the local broker
// on a queue of its own, prefetch 100, and 10,000 requests (or as many as
// GLIMMERANT_SERIES_LENGTH says) of the example welcome mail
// (examples/document.json with examples/data.json, nothing to download)
// published at once by a caller on a connection of its own. Every reply is
// collected; each request must be answered exactly once, with its message.
//
// One iteration is the whole series. Counters: the requests, those answered
// exactly once with a message, those answered more than once, those that
// failed or got no answer, and the daemon's processor time (user and system,
// from /proc, all its threads) per request in microseconds, counted from
// just before the first request is published to the last reply. The daemon
// is stopped with TERM at the end (a tool that wraps it, such as callgrind,
// writes its figures then).

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"
#include "event/loop.h"
#include "rabbit/rpccallback.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace Quillmere;

// The requests of a series: 10,000, or GLIMMERANT_SERIES_LENGTH.
int seriesLength()
{
    char const* length = std::getenv("GLIMMERANT_SERIES_LENGTH");
    return length != nullptr && std::atoi(length) > 0 ? std::atoi(length) : 10000;
}

std::string read(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The processor time the process `pid` has spent so far (user and system),
// in seconds; negative when it cannot be read.
double processorSeconds(pid_t pid)
{
    std::string const stat = read("/proc/" + std::to_string(pid) + "/stat");
    size_t const after = stat.rfind(')');
    if (after == std::string::npos) return -1;
    // The fields after the command, from the third (the state) on: user
    // time is the fourteenth, system time the fifteenth.
    std::istringstream fields(stat.substr(after + 1));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The daemon as a child process: its configuration file, standard output
// and error thrown away. Killed when it goes, unless it has ended.
class Daemon {
public:
    Daemon(std::string const& program, std::string const& queue)
    {
        char name[] = "/tmp/glimmerant-series-XXXXXX";
        int const fd = mkstemp(name);
        if (fd < 0) return;
        std::string const config = "rabbitmq-address: amqp://guest:guest@127.0.0.1:5672/\n";
        bool const written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
        ::close(fd);
        _config = name;
        if (!written) return;
        std::vector<std::string> words{program,        "--rabbitmq-input", queue,       "--rabbitmq-qos",
                                       "100",          "--www-ip",         "127.0.0.1", "--www-port",
                                       "0",            "--config-file",    _config};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        _pid = fork();
        if (_pid == 0) {
            int const null = ::open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(122);
            execv(argv[0], argv.data());
            _exit(123);
        }
    }
    Daemon(Daemon const&) = delete;
    Daemon& operator=(Daemon const&) = delete;
    ~Daemon()
    {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        if (!_config.empty()) unlink(_config.c_str());
    }

    pid_t pid() const { return _pid; }
    // Stops it as a signal does, waiting a minute at most for its end.
    void stop()
    {
        if (_pid <= 0) return;
        kill(_pid, SIGTERM);
        for (int waited = 0; waited < 600; ++waited) {
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return;
            }
            usleep(100000);
        }
    }
    // Whether it still runs.
    bool running() const { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t _pid = -1;
    std::string _config;
};

// The caller's connection on a private loop.
class Caller : public AMQP::LibEvHandler {
public:
    explicit Caller(Event::Loop* loop) : AMQP::LibEvHandler(loop->loop()) {}
    void onError(AMQP::TcpConnection*, char const* message) override { error = message; }
    std::string error;
};

// Whether the daemon's subscription stands: the queue shows a consumer
// (asked again and again, five minutes at most, while the daemon runs).
bool subscribed(Event::ThreadLoop& loop, AMQP::TcpChannel& channel, Caller const& handler, std::string const& queue,
                Daemon const& daemon)
{
    uint32_t consumers = 0;
    auto const started = std::chrono::steady_clock::now();
    while (consumers == 0 && daemon.running() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(300)) {
        bool asked = false;
        channel.declareQueue(queue, AMQP::passive, AMQP::Table())
            .onSuccess([&](std::string const&, uint32_t, uint32_t count) {
                consumers = count;
                asked = true;
            });
        while (!asked && handler.error.empty()) ev_run(loop.loop(), EVRUN_ONCE);
        if (consumers == 0) usleep(20000);
    }
    return consumers != 0;
}

// The counters of a series of `length` requests: `answers` by correlation
// id, `failed` answers, `seconds` of the daemon's processor time.
void report(benchmark::State& state, std::unordered_map<std::string, int> const& answers, int failed, int length,
            double seconds)
{
    int once = 0;
    int twice = 0;
    for (auto const& [id, count] : answers) {
        if (count == 1) ++once;
        if (count > 1) ++twice;
    }
    state.counters["requests"] = length;
    state.counters["answered_once"] = once;
    state.counters["answered_twice"] = twice;
    state.counters["failed_or_missing"] = failed + (length - static_cast<int>(answers.size()));
    state.counters["cpu_us_per_request"] = seconds * 1e6 / length;
}

void BM_Series(benchmark::State& state)
{
    char const* named = std::getenv("GLIMMERANT_SERIES_DAEMON");
    std::string const program = named != nullptr ? named : GLIMMERANT_DAEMON;
    std::string const body = R"({"mime":)" + read(std::string(GLIMMERANT_EXAMPLES) + "/document.json") +
                             R"(,"data":)" + read(std::string(GLIMMERANT_EXAMPLES) + "/data.json") + "}";
    int const length = seriesLength();
    for (auto _ : state) {
        Event::ThreadLoop loop;
        Caller handler(&loop);
        AMQP::TcpConnection connection(&handler, AMQP::Address(std::string("amqp://guest:guest@127.0.0.1:5672/")));
        AMQP::TcpChannel channel(&connection);
        std::string const queue =
            "glimmerant-bench-series-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
        std::string replies;
        std::unordered_map<std::string, int> answers;
        int received = 0;
        int failed = 0;
        channel.onError([&](char const* message) { handler.error = message; });
        AMQP::Table arguments;
        arguments["x-expires"] = int32_t(60000);
        channel.declareQueue(queue, 0, arguments).onSuccess([&](std::string const&, uint32_t, uint32_t) {
            channel.declareQueue("", AMQP::exclusive, AMQP::Table())
                .onSuccess([&](std::string const& name, uint32_t, uint32_t) {
                    channel.consume(name, "", AMQP::noack, AMQP::Table())
                        .onReceived([&](AMQP::Message const& message, uint64_t, bool) {
                            ++received;
                            ++answers[message.correlationID()];
                            std::string_view const text(message.body(), message.bodySize());
                            if (message.headers().contains(Rabbit::Rpc::ERRORCODEHEADER) ||
                                text.find("\"mime\": \"") == std::string_view::npos) {
                                ++failed;
                            }
                        })
                        .onSuccess([&replies, name](std::string const&) { replies = name; });
                });
        });
        while (replies.empty() && handler.error.empty()) ev_run(loop.loop(), EVRUN_ONCE);
        if (!handler.error.empty()) {
            state.SkipWithError(("no broker: " + handler.error).c_str());
            break;
        }
        Daemon daemon(program, queue);
        // A tick lets the loop look at the daemon now and then.
        ev_timer tick;
        ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.05, 0.05);
        ev_timer_start(loop.loop(), &tick);
        if (!subscribed(loop, channel, handler, queue, daemon)) {
            ev_timer_stop(loop.loop(), &tick);
            state.SkipWithError(("the daemon did not start: " + program).c_str());
            break;
        }
        double const before = processorSeconds(daemon.pid());
        for (int index = 0; index < length; ++index) {
            AMQP::Envelope envelope(body.data(), body.size());
            envelope.setReplyTo(replies);
            envelope.setCorrelationID(std::to_string(index));
            channel.publish("", queue, envelope, 0);
        }
        auto const published = std::chrono::steady_clock::now();
        while (received < length && handler.error.empty() && daemon.running() &&
               std::chrono::steady_clock::now() - published < std::chrono::seconds(600)) {
            ev_run(loop.loop(), EVRUN_ONCE);
        }
        ev_timer_stop(loop.loop(), &tick);
        double const after = processorSeconds(daemon.pid());
        daemon.stop();
        report(state, answers, failed, length, after - before);
        channel.removeQueue(queue, 0);
        connection.close();
        ev_run(loop.loop(), 0);
    }
}
BENCHMARK(BM_Series)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
