// RPC round trips through the local broker: a caller on a connection of its
// own publishes requests with reply-to and correlation id to a queue that an
// Rpc::Server consumes; the server's handler answers at once, the answer is
// confirmed and the request acked; the caller consumes the replies. One
// iteration is one completed round trip, with 1 or 100 requests in flight.
// Reports round trips per second (items_per_second) and, with 1 in flight,
// the median round-trip time. Real time is the measure; CPU time is this
// process's main thread (server and caller together), so CPU / real time is
// the client library's own share while the broker works.

#include "rabbit/rpcserver.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ev.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Quillmere::Rabbit::Rpc::Callback;
using Quillmere::Rabbit::Rpc::Server;

const AMQP::Address broker(std::string("amqp://guest:guest@127.0.0.1:5672/"));

class Handler : public AMQP::LibEvHandler, public Server::Handler {
public:
    using AMQP::LibEvHandler::LibEvHandler;
    void onError(AMQP::TcpConnection*, const char* message) override { error = message; }
    void onStarted(Server*, std::string_view const&) override { started = true; }
    void onCalled(Server*, AMQP::Message const& request, Callback& callback) override
    {
        callback.success(AMQP::Envelope(request.body(), request.bodySize()));
    }
    void onError(Server*, char const* message) override { error = message; }
    std::string error;
    bool started = false;
};

void RpcRoundTrip(benchmark::State& state)
{
    const int inFlight = static_cast<int>(state.range(0));
    struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
    Handler handler(loop);
    {
        AMQP::TcpConnection serverConnection(&handler, broker);
        AMQP::TcpConnection callerConnection(&handler, broker);
        AMQP::TcpChannel caller(&callerConnection);
        std::string requests = "glimmerant-bench-rpc-" + std::to_string(getpid()) + "-" +
                               std::to_string(std::random_device{}());
        std::string replies;
        std::unique_ptr<Server> server;
        std::vector<Clock::time_point> sent;
        std::vector<double> latencies;
        uint64_t received = 0;
        uint64_t next = 0;
        const std::string body(256, 'x');

        auto send = [&] {
            AMQP::Envelope envelope(body.data(), body.size());
            envelope.setReplyTo(replies);
            envelope.setCorrelationID(std::to_string(next));
            if (inFlight == 1) sent.push_back(Clock::now());
            caller.publish("", requests, envelope, 0);
            ++next;
        };
        caller.onError([&](const char* message) { handler.error = message; });
        AMQP::Table arguments;
        arguments["x-expires"] = int32_t(60000);
        caller.declareQueue(requests, 0, arguments).onSuccess([&](const std::string&, uint32_t, uint32_t) {
            caller.declareQueue("", AMQP::exclusive, AMQP::Table())
                .onSuccess([&](const std::string& name, uint32_t, uint32_t) {
                    replies = name;
                    caller.consume(replies, "", AMQP::noack, AMQP::Table())
                        .onReceived([&](const AMQP::Message&, uint64_t, bool) {
                            if (inFlight == 1) {
                                latencies.push_back(
                                    std::chrono::duration<double, std::micro>(Clock::now() - sent.back()).count());
                            }
                            ++received;
                            send();
                        });
                    server = std::make_unique<Server>(&serverConnection, std::string_view(requests), 200, &handler);
                });
        });
        while (!handler.started && handler.error.empty()) ev_run(loop, EVRUN_ONCE);
        if (!handler.error.empty()) {
            state.SkipWithError(("no broker: " + handler.error).c_str());
        } else {
            for (int i = 0; i < inFlight; ++i) send();
            for (auto _ : state) {
                uint64_t target = received + 1;
                while (received < target && handler.error.empty()) ev_run(loop, EVRUN_ONCE);
            }
            // Let the answers still in flight complete before the connections go.
            uint64_t last = next;
            while (received < last && handler.error.empty()) ev_run(loop, EVRUN_ONCE);
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
            if (!latencies.empty()) {
                std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
                state.counters["median_us"] = latencies[latencies.size() / 2];
            }
            if (!handler.error.empty()) state.SkipWithError(handler.error.c_str());
        }
        server.reset();
        caller.removeQueue(requests, 0);
        serverConnection.close();
        callerConnection.close();
        ev_run(loop, 0);
    }
    ev_loop_destroy(loop);
}

BENCHMARK(RpcRoundTrip)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
