// Channels, consumers and publisher confirms against the local broker.

#include "broker.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"
#include "amqp/tcpchannel.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unistd.h>

using namespace AmqpTest;

namespace {

// prefix + number; written with append() because GCC 12 warns wrongly
// (-Wrestrict) about "text" + std::to_string() at -O3.
std::string numbered(const char* prefix, int number) { return std::string(prefix).append(std::to_string(number)); }

// Records the delivery tags the broker confirms.
class RecordingReliable : public AMQP::Reliable<> {
public:
    using AMQP::Reliable<>::Reliable;
    std::vector<std::pair<uint64_t, bool>> acks;

protected:
    void onAck(uint64_t tag, bool multiple) override
    {
        acks.emplace_back(tag, multiple);
        AMQP::Reliable<>::onAck(tag, multiple);
    }
};

TEST(BrokerChannelTest, ConfirmedRoundTrip)
{
    constexpr int count = 100;
    Loop loop;
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address(brokerAddress()));
    AMQP::TcpChannel channel(&connection);
    std::unique_ptr<RecordingReliable> reliable;
    std::vector<std::string> errors;
    std::vector<int> confirmed;
    std::map<std::string, std::string> received;   // correlation id -> what arrived
    std::string queue, consumerTag;
    int remaining = -1;
    bool closed = false;

    channel.onError([&](const char* message) { errors.push_back(message); });
    auto finish = [&] {
        channel.cancel(consumerTag).onSuccess([&](const std::string& tag) {
            EXPECT_EQ(tag, consumerTag);
            channel.declareQueue(queue, AMQP::passive, AMQP::Table())
                .onSuccess([&](const std::string&, uint32_t messages, uint32_t consumers) {
                    remaining = static_cast<int>(messages);
                    EXPECT_EQ(consumers, 0u);
                    reliable->close().onSuccess([&] {
                        closed = true;
                        connection.close();
                    });
                });
        });
    };
    auto done = [&] { return received.size() == count && confirmed.size() == count; };

    channel.setQos(100);
    channel.declareQueue("", AMQP::exclusive, AMQP::Table())
        .onSuccess([&](const std::string& name, uint32_t, uint32_t) {
            queue = name;
            channel.consume(queue, "", 0, AMQP::Table())
                .onSuccess([&](const std::string& tag) {
                    consumerTag = tag;
                    reliable = std::make_unique<RecordingReliable>(channel);
                    for (int i = 1; i <= count; ++i) {
                        std::string body = numbered("message ", i);
                        AMQP::Envelope envelope(body.data(), body.size());
                        envelope.setCorrelationID(numbered("c", i));
                        envelope.setReplyTo(numbered("reply-", i));
                        envelope.setContentType("text/plain");
                        AMQP::Table headers;
                        headers["x-rpc-errorcode"] = int32_t(i);
                        envelope.setHeaders(headers);
                        reliable->publish("", queue, envelope).onAck([&, i] {
                            confirmed.push_back(i);
                            if (done()) finish();
                        });
                    }
                    EXPECT_EQ(reliable->unacknowledged(), static_cast<uint64_t>(count));
                })
                .onReceived([&](const AMQP::Message& message, uint64_t tag, bool redelivered) {
                    EXPECT_FALSE(redelivered);
                    received[message.correlationID()] =
                        std::string(message.body(), message.bodySize()) + "|" + message.replyTo() + "|" +
                        message.contentType() + "|" +
                        std::to_string(static_cast<int32_t>(message.headers().get("x-rpc-errorcode")));
                    EXPECT_TRUE(channel.ack(tag));
                    if (done()) finish();
                });
        });

    ASSERT_TRUE(loop.run());
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(closed);
    EXPECT_EQ(remaining, 0);
    ASSERT_EQ(confirmed.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(confirmed[i], i + 1);
    ASSERT_FALSE(reliable->acks.empty());
    EXPECT_EQ(reliable->acks.back().first, static_cast<uint64_t>(count));
    for (size_t i = 1; i < reliable->acks.size(); ++i) EXPECT_GT(reliable->acks[i].first, reliable->acks[i - 1].first);
    ASSERT_EQ(received.size(), static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        EXPECT_EQ(received[numbered("c", i)], numbered("message ", i) + numbered("|reply-", i) +
                                                         numbered("|text/plain|", i));
    }
    EXPECT_EQ(handler.events.back(), "detached");
}

TEST(BrokerChannelTest, PublishToMissingExchangeIsLost)
{
    Loop loop;
    Recorder handler(loop.get());
    AMQP::TcpConnection connection(&handler, AMQP::Address(brokerAddress()));
    AMQP::TcpChannel channel(&connection);
    std::vector<std::string> log;
    channel.onError([&](const char* message) {
        log.push_back(std::string("channel:") + std::string(message).substr(0, 9));
        connection.close();
    });
    AMQP::Reliable<> reliable(channel);
    std::random_device random;
    std::string exchange = "glimmerant-missing-" + std::to_string(getpid()) + "-" + std::to_string(random());
    for (int i = 1; i <= 3; ++i) {
        reliable.publish(exchange, "k", AMQP::Envelope("x", 1))
            .onAck([&, i] { log.push_back(numbered("ack:", i)); })
            .onLost([&, i] { log.push_back(numbered("lost:", i)); })
            .onError([&, i](const char* message) {
                log.push_back(numbered("error:", i) + ":" + std::string(message).substr(0, 9));
            });
    }
    ASSERT_TRUE(loop.run());
    EXPECT_EQ(log, (std::vector<std::string>{"lost:1", "error:1:NOT_FOUND", "lost:2", "error:2:NOT_FOUND", "lost:3",
                                             "error:3:NOT_FOUND", "channel:NOT_FOUND"}));
    EXPECT_EQ(reliable.unacknowledged(), 0u);
    EXPECT_EQ(handler.events.back(), "detached");
}

} // namespace
