// The daemon's own path for one request, beside its floor: a caller on a
// connection of its own publishes the request JSON (the document, "data"
// for one recipient) to a queue on the local broker; an RPC server on this
// loop does what the daemon's handler does with it (a bounded strict parse,
// then Operation::start with the service's downloader), the operation
// personalises the document, builds the message with the service's output
// flags (0: pictures linked, measured from a local HTTP server on a thread
// of its own), signs it with two 2048-bit keys and answers with the request
// whose "mime" holds the message text. One iteration is one answered
// request, one in flight.
//
// The allocator is set up as the daemon's start-up sets it
// (Toolbox::Heap::keep).
//
// The document is the library benchmark's newsletter (messagebuildbench):
// 20 blocks with five pictures of about 20 KB, and the heavy one of 500
// blocks. CPU time is this process's main thread: the daemon's work plus
// the caller's publish and consume (an empty RPC round trip, rabbit_bench,
// is a small part of it); the picture server's thread is not counted.
//
// The floor beside each document: two RSA-2048 signatures, SHA-256 over as
// many bytes as the message text has, and one copy of the reply.
//
// Counters: the size of the message text (bytes).

#include "app/application.h"
#include "app/operation.h"
#include "benchsupport.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"
#include "browse/context.h"
#include "toolbox/heap.h"
#include "dns/resolver.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "json/parsed.h"
#include "json/value.h"
#include "network/buffer.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/signature.h"
#include "rabbit/rpcserver.h"
#include "responsive/downloader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace Quillmere;

const AMQP::Address broker(std::string("amqp://guest:guest@127.0.0.1:5672/"));

std::string fixture(char const* name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every request is answered with a 560 by 200 PNG of about 20 KB.
BenchSupport::BackgroundServer& pictures()
{
    static BenchSupport::BackgroundServer server([](Network::Buffer const&) -> std::string const& {
        static std::string const answer = [] {
            std::string const bytes = BenchSupport::picture() + std::string(20000, 'p');
            return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(bytes.size()) +
                   "\r\n\r\n" + bytes;
        }();
        return answer;
    });
    return server;
}

// The JSON text of a key from the fixtures under `selector`.
std::string key(char const* file, char const* selector)
{
    return R"({"domain":"shop.example","selector":")" + std::string(selector) +
           R"(","headers":["From","To","Subject","Reply-To","List-Unsubscribe"],"key":)" +
           JSON::Value(fixture(file)).json() + "}";
}

// The request: the document of `count` blocks signed with two keys, and
// the recipient's data.
std::string request(int count)
{
    return R"({"mime":{"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "replyTo":"help@shop.example","headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@shop.example?u={$id}>"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[)" +
           BenchSupport::newsletterBlocks(count, pictures().url("")) + R"(]},"dkim":[)" + key("rsa2048.pem", "news") + "," +
           key("other2048.pem", "other") + R"(]},
  "data":{"first":"Ann","mail":"ann@example.net","id":"a-1042"}})";
}

// The size of the message text by the number of blocks, as BM_Request
// found it.
std::map<int64_t, size_t>& messageSizes()
{
    static std::map<int64_t, size_t> sizes;
    return sizes;
}

// What the daemon's RPC handler does with a request (Application::onCalled):
// the same bounded strict parse, then the operation.
class Service : public AMQP::LibEvHandler, public Rabbit::Rpc::Server::Handler {
public:
    explicit Service(Event::Loop* loop)
        : AMQP::LibEvHandler(loop->loop()), _resolver(loop, false), _context(loop, DNS::Ip("0.0.0.0"), _resolver, nullptr),
          _downloader(&_context)
    {
    }

    void onError(AMQP::TcpConnection*, char const* message) override { error = message; }
    void onStarted(Rabbit::Rpc::Server*, std::string_view const&) override { started = true; }
    void onError(Rabbit::Rpc::Server*, char const* message) override { error = message; }

    void onCalled(Rabbit::Rpc::Server*, AMQP::Message const& request, Rabbit::Rpc::Callback& callback) override
    {
        try {
            JSON::Value const value = JSON::Parsed(request.body(), request.bodySize(), JSON::Parsed::strict,
                                                   JSON::Parsed::requestBound);
            Operation::start(&_downloader, value, callback, Quillmere::Toolbox::Limits::standard());
        } catch (std::exception const& failure) {
            callback.fail(500, failure.what());
        }
    }

    std::string error;
    bool started = false;

private:
    Dns::Resolver _resolver;
    Browse::Context _context;
    Responsive::Downloader _downloader;
};

void BM_Request(benchmark::State& state)
{
    // As the daemon starts.
    Quillmere::Toolbox::Heap::keep();
    std::string const body = request(static_cast<int>(state.range(0)));
    Event::ThreadLoop loop;
    Service service(&loop);
    {
        AMQP::TcpConnection serverConnection(&service, broker);
        AMQP::TcpConnection callerConnection(&service, broker);
        AMQP::TcpChannel caller(&callerConnection);
        std::string const requests = "glimmerant-bench-request-" + std::to_string(getpid()) + "-" +
                                     std::to_string(std::random_device{}());
        std::string replies;
        std::unique_ptr<Rabbit::Rpc::Server> server;
        uint64_t received = 0;
        std::string answer;

        auto send = [&] {
            AMQP::Envelope envelope(body.data(), body.size());
            envelope.setReplyTo(replies);
            envelope.setCorrelationID("1");
            caller.publish("", requests, envelope, 0);
        };
        caller.onError([&](char const* message) { service.error = message; });
        AMQP::Table arguments;
        arguments["x-expires"] = int32_t(60000);
        caller.declareQueue(requests, 0, arguments).onSuccess([&](std::string const&, uint32_t, uint32_t) {
            caller.declareQueue("", AMQP::exclusive, AMQP::Table())
                .onSuccess([&](std::string const& name, uint32_t, uint32_t) {
                    replies = name;
                    caller.consume(replies, "", AMQP::noack, AMQP::Table())
                        .onReceived([&](AMQP::Message const& message, uint64_t, bool) {
                            answer.assign(message.body(), message.bodySize());
                            ++received;
                        });
                    server = std::make_unique<Rabbit::Rpc::Server>(&serverConnection, std::string_view(requests), 1,
                                                                   &service);
                });
        });
        while (!service.started && service.error.empty()) ev_run(loop.loop(), EVRUN_ONCE);
        if (!service.error.empty()) {
            state.SkipWithError(("no broker: " + service.error).c_str());
        } else {
            for (auto _ : state) {
                uint64_t const target = received + 1;
                send();
                while (received < target && service.error.empty()) ev_run(loop.loop(), EVRUN_ONCE);
            }
            if (!service.error.empty()) {
                state.SkipWithError(service.error.c_str());
            } else {
                JSON::Value const reply = JSON::Parsed(answer).value();
                std::string const mime = reply["mime"].isString() ? std::string(reply["mime"].c_str()) : "";
                size_t const signatures = [&mime] {
                    size_t count = 0;
                    for (size_t at = 0; (at = mime.find("DKIM-Signature:", at)) != std::string::npos; ++at) ++count;
                    return count;
                }();
                if (signatures != 2) state.SkipWithError(("no message with two signatures: " + answer.substr(0, 200)).c_str());
                state.counters["bytes"] = static_cast<double>(mime.size());
                messageSizes()[state.range(0)] = mime.size();
            }
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        }
        server.reset();
        caller.removeQueue(requests, 0);
        serverConnection.close();
        callerConnection.close();
        ev_run(loop.loop(), 0);
    }
}
BENCHMARK(BM_Request)->Arg(1)->Arg(5)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RequestFloor(benchmark::State& state)
{
    Quillmere::Toolbox::Heap::keep();
    // The size BM_Request saw (it runs first); run alone, the floor takes
    // the size of a message that had 1 KB a block.
    auto const seen = messageSizes().find(state.range(0));
    size_t const size = seen != messageSizes().end() ? seen->second : static_cast<size_t>(state.range(0)) * 1000;
    std::string const message(size, 'x');
    OpenSSL::PrivateKey const first(fixture("rsa2048.pem").c_str());
    OpenSSL::PrivateKey const second(fixture("other2048.pem").c_str());
    OpenSSL::Key const one(first.key());
    OpenSSL::Key const two(second.key());
    unsigned char digest[32];
    for (auto _ : state) {
        OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(message.data()), message.size(), digest);
        for (OpenSSL::Key const* signer : {&one, &two}) {
            OpenSSL::Signature signature(*signer, "sha256");
            benchmark::DoNotOptimize(signature.sign(message.data(), 600).data());
        }
        std::string copy(message);
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(digest);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestFloor)->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
