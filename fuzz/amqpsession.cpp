// A whole broker session: the bytes after the first are what the broker
// sends to a client that opened a channel with publisher confirms, declared
// a queue, consumes, publishes, gets, cancels and declares a missing queue.
// They are fed through Connection::parse once whole and once in pieces of
// random sizes (what was not consumed goes in front of the next piece), as a
// transport does. The only outcomes allowed are callbacks with parsed values
// or one connection error; the receive buffer a transport sizes from
// expected() stays bounded by the frame size; and both feeds give the same
// callbacks and the same client output. The first byte may have one of the
// objects destroyed inside a callback, as their owners do.

#include "fuzz.h"

#include "amqp/scripted.h"

#include "amqp/channel.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HookedHandler : AmqpTest::ScriptedHandler {
    void onError(AMQP::Connection* connection, const char* message) override
    {
        ScriptedHandler::onError(connection, message);
        if (hook) hook();
    }
    void onHeartbeat(AMQP::Connection* connection) override
    {
        ScriptedHandler::onHeartbeat(connection);
        if (hook) hook();
    }
    void onBlocked(AMQP::Connection* connection, const char* reason) override
    {
        ScriptedHandler::onBlocked(connection, reason);
        if (hook) hook();
    }
    std::function<void()> hook;
};

struct Session {
    std::vector<std::string> log;
    size_t checksum = 0;
    // Callbacks to go before one object is destroyed from inside a callback
    // (-1: never), and which: 0 the confirm wrapper, 1 the channel, 2 the
    // connection.
    int countdown = -1;
    int victim = 0;
    HookedHandler handler;
    std::unique_ptr<AMQP::Connection> connection;
    std::unique_ptr<AMQP::Channel> channel;
    std::unique_ptr<AMQP::Reliable<>> reliable;

    void event()
    {
        if (countdown < 0 || countdown-- != 0) return;
        if (victim == 0) {
            reliable.reset();
        } else if (victim == 1) {
            reliable.reset();
            channel.reset();
        } else {
            connection.reset();
        }
    }

    Session(int countdown, int victim) : countdown(countdown), victim(victim)
    {
        handler.hook = [this] { event(); };
        connection = std::make_unique<AMQP::Connection>(&handler, AMQP::Login("guest", "guest"), "/");
        channel = std::make_unique<AMQP::Channel>(connection.get());
        channel->onError([this](const char* message) {
            log.push_back(std::string("channel error:") + message);
            event();
        });
        reliable = std::make_unique<AMQP::Reliable<>>(*channel);
        channel->declareQueue("", AMQP::exclusive | AMQP::autodelete, AMQP::Table())
            .onSuccess([this](const std::string& name, uint32_t messages, uint32_t consumers) {
                log.push_back("queue:" + name + ":" + std::to_string(messages) + ":" + std::to_string(consumers));
                event();
            });
        channel->setQos(10, false).onSuccess([this] { log.push_back("qos"); });
        channel->consume("", "ctag", 0, AMQP::Table())
            .onSuccess([this](const std::string& tag) {
                log.push_back("consuming:" + tag);
                event();
            })
            .onSize([this](uint64_t size) { checksum += size; })
            .onHeaders([this](const AMQP::MetaData& meta) {
                read(meta);
                event();
            })
            .onData([this](const char* data, uint64_t size) {
                read(data, size);
                event();
            })
            .onReceived([this](const AMQP::Message& message, uint64_t tag, bool redelivered) {
                read(message);
                log.push_back("message:" + std::to_string(tag) + (redelivered ? ":again:" : ":") +
                              message.correlationID() + ":" + std::to_string(message.bodySize()));
                if (channel) channel->ack(tag);
                event();
            })
            .onCancelled([this](const std::string& tag) { log.push_back("cancelled by broker:" + tag); });
        channel->recall().onReturned([this](const AMQP::Message& message, int16_t code, const std::string& text) {
            read(message);
            log.push_back("returned:" + std::to_string(code) + ":" + text);
            event();
        });
        static const std::string body = R"({"mime":{"subject":"hi"},"data":{}})";
        reliable->publish("", "q", AMQP::Envelope(body)).onAck([this] {
            log.push_back("ack:1");
            event();
        });
        reliable->publish("", "no-such-queue", AMQP::Envelope("abc", 3), AMQP::mandatory).onAck([this] {
            log.push_back("ack:2");
        });
        channel->get("q", 0)
            .onCount([this](uint32_t count) { log.push_back("count:" + std::to_string(count)); })
            .onEmpty([this] {
                log.push_back("empty");
                event();
            })
            .onReceived([this](const AMQP::Message& message, uint64_t, bool) { read(message); });
        channel->cancel("ctag").onSuccess([this](const std::string& tag) { log.push_back("cancelled:" + tag); });
        channel->declareQueue("no-such-queue", AMQP::passive, AMQP::Table())
            .onError([this](const char* message) { log.push_back(std::string("declare failed:") + message); });
    }

    void read(const char* data, uint64_t size)
    {
        for (uint64_t i = 0; i < size; ++i) checksum += static_cast<unsigned char>(data[i]);
    }
    void read(const AMQP::MetaData& meta)
    {
        std::ostringstream stream;
        stream << meta.headers();
        checksum += stream.str().size() + meta.contentType().size() + meta.replyTo().size() + meta.timestamp();
    }
    void read(const AMQP::Message& message)
    {
        read(static_cast<const AMQP::MetaData&>(message));
        read(message.body(), message.bodySize());
    }

    // Feeds the pieces as a transport does: what was not consumed stays in
    // front of the next piece.
    void feed(std::vector<std::string_view> const& pieces)
    {
        std::string pending;
        for (std::string_view piece : pieces) {
            pending.append(piece);
            // A block of exactly the pending bytes, so that a read past them
            // is caught.
            std::vector<char> exact(pending.begin(), pending.end());
            uint64_t const consumed = connection->parse(exact.data(), exact.size());
            if (!connection) return;
            FUZZ_CHECK(consumed <= pending.size());
            pending.erase(0, consumed);
            FUZZ_CHECK(connection->expected() <= std::max<uint32_t>(7, connection->maxFrame()));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t const choice = input.byte();
    int const countdown = choice < 128 ? -1 : (choice & 15);
    int const victim = (choice >> 4) % 3;
    std::string_view const stream = input.rest();

    Session whole(countdown, victim);
    whole.feed({stream});
    Fuzz::Random random(stream);
    Session pieces(countdown, victim);
    pieces.feed(Fuzz::cut(stream, random, 300));

    FUZZ_CHECK(whole.log == pieces.log);
    FUZZ_CHECK(whole.handler.events == pieces.handler.events);
    FUZZ_CHECK(whole.checksum == pieces.checksum);
    FUZZ_CHECK(whole.handler.sent == pieces.handler.sent);
    return 0;
}
