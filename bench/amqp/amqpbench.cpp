// Publishes N messages with publisher confirms through the local broker and
// consumes them again (acknowledging each), as the service does with its
// replies and requests, over plain TCP and over TLS (the broker's listener
// on 5671, see scripts/broker). Reports messages per second.

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/openssl.h"
#include "amqp/reliable.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"
#include "openssl/openssl.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <ev.h>
#include <memory>
#include <string>

namespace {

class Handler : public AMQP::LibEvHandler {
public:
    using AMQP::LibEvHandler::LibEvHandler;
    void onError(AMQP::TcpConnection*, const char* message) override { error = message; }
    std::string error;
};

void RoundTrip(benchmark::State& state, const std::string& address)
{
    const int count = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
    Handler handler(loop);
    AMQP::TcpConnection connection(&handler, AMQP::Address(address));
    AMQP::TcpChannel channel(&connection);
    std::string queue;
    int received = 0, confirmed = 0;
    auto check = [&] {
        if (received == count && confirmed == count) ev_break(loop, EVBREAK_ONE);
    };
    channel.onError([&](const char* message) {
        handler.error = message;
        ev_break(loop, EVBREAK_ALL);
    });
    channel.setQos(100);
    channel.declareQueue("", AMQP::exclusive, AMQP::Table()).onSuccess([&](const std::string& name, uint32_t, uint32_t) {
        queue = name;
        channel.consume(queue, "", 0, AMQP::Table())
            .onSuccess([&](const std::string&) { ev_break(loop, EVBREAK_ONE); })
            .onReceived([&](const AMQP::Message&, uint64_t tag, bool) {
                channel.ack(tag);
                ++received;
                check();
            });
    });
    ev_run(loop, 0);
    if (queue.empty() || !handler.error.empty()) {
        state.SkipWithError(("no broker: " + handler.error).c_str());
        ev_loop_destroy(loop);
        return;
    }
    AMQP::Reliable<> reliable(channel);
    std::string body(size, 'm');
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setCorrelationID("correlation");
    envelope.setContentType("application/json");

    for (auto _ : state) {
        received = confirmed = 0;
        for (int i = 0; i < count; ++i) {
            reliable.publish("", queue, envelope).onAck([&] {
                ++confirmed;
                check();
            });
        }
        ev_run(loop, 0);
        if (!handler.error.empty()) {
            state.SkipWithError(handler.error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    connection.close();
    ev_run(loop, 0);
    ev_loop_destroy(loop);
}

void PlainRoundTrip(benchmark::State& state) { RoundTrip(state, "amqp://guest:guest@127.0.0.1:5672/"); }

void SecureRoundTrip(benchmark::State& state)
{
    // As the service does: the process's libssl for the AMQP library.
    std::signal(SIGPIPE, SIG_IGN);
    AMQP::openssl(Quillmere::OpenSSL::handle());
    const char* folder = std::getenv("GLIMMERANT_BROKER_TLS");
    std::string ca = std::string(folder != nullptr ? folder : "/etc/rabbitmq/glimmerant-tls") + "/ca.pem";
    RoundTrip(state, "amqps://guest:guest@localhost:5671/?cacertfile=" + ca);
}

BENCHMARK(PlainRoundTrip)->Args({10000, 256})->Args({10000, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SecureRoundTrip)->Args({10000, 256})->Args({10000, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
