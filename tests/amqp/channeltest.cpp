// Channels and their results over a scripted connection: holding frames
// behind synchronous methods, settling results in order, failures, message
// assembly.

#include "scripted.h"

#include "amqp/buffer.h"
#include "amqp/channel.h"
#include "amqp/contentframes.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/receivedframe.h"

#include <gtest/gtest.h>

using namespace AmqpTest;

namespace {

const std::string openOk = method(1, 20, 11, lstr(""));
const std::string closeOk = method(1, 20, 41);
std::string declareOk(const std::string& name, uint32_t messages = 0)
{
    return method(1, 50, 11, sstr(name) + be32(messages) + be32(0));
}
std::string channelClose(uint16_t code, const std::string& text)
{
    return method(1, 20, 40, be16(code) + sstr(text) + be16(60) + be16(40));
}
const std::string bindOk = method(1, 50, 21);
const std::string qosOk = method(1, 60, 11);

std::string declareQueue(const std::string& name, uint8_t bits)
{
    return method(1, 50, 10, be16(0) + sstr(name) + octet(bits) + emptyTable);
}
std::string bindQueue(const std::string& queue, const std::string& exchange, const std::string& key)
{
    return method(1, 50, 20, be16(0) + sstr(queue) + sstr(exchange) + sstr(key) + octet(0) + emptyTable);
}
const std::string channelOpen = method(1, 20, 10, sstr(""));

struct ChannelFixture : ::testing::Test {
    Scripted scripted;
    std::vector<std::string> log;
    std::unique_ptr<AMQP::Channel> channel;

    // A channel whose Channel.OpenOk has arrived; nothing written is left over.
    void open()
    {
        channel = std::make_unique<AMQP::Channel>(&scripted.connection);
        scripted.feed(openOk);
        scripted.handler.take();
    }
};

TEST_F(ChannelFixture, FramesWaitForOpenOk)
{
    channel = std::make_unique<AMQP::Channel>(&scripted.connection);
    channel->onReady([&] { log.push_back("ready:" + toHex(scripted.handler.sent)); });
    channel->declareQueue("a", 0, AMQP::Table()).onSuccess([&](const std::string& name, uint32_t, uint32_t) {
        log.push_back("declared:" + name);
    });
    EXPECT_TRUE(channel->publish("", "a", AMQP::Envelope("x", 1)));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(channelOpen));

    // Released in issue order, up to the next synchronous frame, before the ready callback.
    scripted.feed(openOk);
    EXPECT_EQ(log, (std::vector<std::string>{"ready:" + toHex(declareQueue("a", 0))}));
    scripted.handler.take();
    scripted.feed(declareOk("a"));
    std::string rest = scripted.handler.take();
    EXPECT_EQ(rest.substr(0, 18), method(1, 60, 40, be16(0) + sstr("") + sstr("a") + octet(0)));
    EXPECT_EQ(log.back(), "declared:a");
}

TEST_F(ChannelFixture, RepliesSettleInOrderAndReleaseHeldFrames)
{
    open();
    channel->declareQueue("", AMQP::exclusive, AMQP::Table())
        .onSuccess([&](const std::string& name, uint32_t messages, uint32_t) {
            // The held Queue.Bind is already written when the first result's callback runs.
            log.push_back("declared:" + name + ":" + std::to_string(messages) + ":" +
                          std::to_string(scripted.handler.sent.size()));
        })
        .onFinalize([&] { log.push_back("finalized declare"); });
    channel->bindQueue("amq.direct", "q", "k", AMQP::Table()).onSuccess([&] { log.push_back("bound"); });
    channel->setQos(100, false).onSuccess([&] { log.push_back("qos"); });
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(declareQueue("", 4)));

    scripted.feed(declareOk("amq.gen-1", 7));
    std::string bind = bindQueue("q", "amq.direct", "k");
    EXPECT_EQ(log, (std::vector<std::string>{"declared:amq.gen-1:7:" + std::to_string(bind.size()),
                                             "finalized declare"}));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(bind));
    scripted.feed(bindOk);
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 60, 10, be32(0) + be16(100) + octet(0))));
    scripted.feed(qosOk);
    // A reply that finds nothing pending changes nothing.
    scripted.feed(qosOk);
    EXPECT_EQ(log, (std::vector<std::string>{"declared:amq.gen-1:7:" + std::to_string(bind.size()),
                                             "finalized declare", "bound", "qos"}));
}

TEST_F(ChannelFixture, NoWaitAndFailedResultsStayOutOfTheChain)
{
    open();
    // No reply will come for a no-wait declaration: it succeeds at once.
    channel->declareExchange("e", AMQP::topic, AMQP::nowait, AMQP::Table()).onSuccess([&] {
        log.push_back("exchange");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"exchange"}));
    // A name that cannot be encoded fails at once with the reason, and is never sent.
    channel->declareQueue(std::string(256, 'q'), 0, AMQP::Table()).onError([&](const char* message) {
        log.push_back(std::string("error:") + message);
    });
    channel->declareQueue("real", 0, AMQP::Table()).onSuccess([&](const std::string& name, uint32_t, uint32_t) {
        log.push_back("declared:" + name);
    });
    // The DeclareOk belongs to the only request the broker saw.
    scripted.feed(declareOk("real"));
    EXPECT_EQ(log, (std::vector<std::string>{"exchange", "error:short string longer than 255 bytes", "declared:real"}));
    EXPECT_TRUE(channel->usable());
}

TEST_F(ChannelFixture, ClosedChannelFailsAtOnce)
{
    open();
    scripted.feed(channelClose(404, "NOT_FOUND - no exchange 'x'"));
    EXPECT_FALSE(channel->usable());
    channel->declareQueue("q", 0, AMQP::Table()).onError([&](const char* message) { log.push_back(message); });
    EXPECT_EQ(log, (std::vector<std::string>{"Frame could not be sent"}));
    EXPECT_FALSE(channel->publish("", "q", AMQP::Envelope("x", 1)));
    EXPECT_FALSE(channel->ack(1));
    EXPECT_FALSE(channel->reject(1));
    channel->onError([&](const char* message) { log.push_back(message); });
    EXPECT_EQ(log.back(), "Channel is in an error state, but the connection is valid");
    channel->close().onError([&](const char* message) { log.push_back(std::string("close:") + message); });
    EXPECT_EQ(log.back(), "close:Frame could not be sent");
}

TEST_F(ChannelFixture, BrokerCloseFailsPendingResults)
{
    open();
    channel->onError([&](const char* message) { log.push_back(std::string("channel:") + message); });
    channel->declareQueue("q", AMQP::passive, AMQP::Table()).onError([&](const char* message) {
        log.push_back(std::string("declare:") + message);
    });
    channel->bindQueue("x", "q", "", AMQP::Table()).onError([&](const char* message) {
        log.push_back(std::string("bind:") + message);
    });
    bool dropped = false;
    channel->setQos(1, false).onFinalize([&] { dropped = true; });
    scripted.handler.take();
    scripted.feed(channelClose(404, "NOT_FOUND - no queue 'q'"));
    // Channel.CloseOk answers at once; the held frames are never written.
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 41)));
    EXPECT_EQ(log, (std::vector<std::string>{"declare:NOT_FOUND - no queue 'q'", "bind:Channel is in error state",
                                             "channel:NOT_FOUND - no queue 'q'"}));
    EXPECT_TRUE(dropped);   // the channel let go of every failed result
}

TEST_F(ChannelFixture, ClosingChannel)
{
    open();
    channel->close().onSuccess([&] { log.push_back("closed"); });
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 40, be16(0) + sstr("") + be16(0) + be16(0))));
    channel->setQos(1, false).onError([&](const char* message) { log.push_back(std::string("qos:") + message); });
    channel->close().onError([&](const char* message) { log.push_back(std::string("again:") + message); });
    // Publishing, acknowledging and rejecting on a closing channel send nothing and say so.
    EXPECT_FALSE(channel->publish("", "q", AMQP::Envelope("x", 1)));
    EXPECT_FALSE(channel->ack(1));
    EXPECT_FALSE(channel->reject(1, AMQP::requeue));
    EXPECT_TRUE(scripted.handler.take().empty());
    scripted.feed(closeOk);
    EXPECT_EQ(log, (std::vector<std::string>{"closed", "qos:Channel has been closed", "again:Channel is in error state"}));
}

TEST_F(ChannelFixture, AckAndRejectFrames)
{
    open();
    EXPECT_TRUE(channel->ack(5));
    EXPECT_TRUE(channel->reject(6, AMQP::requeue));
    EXPECT_TRUE(channel->reject(7, AMQP::multiple | AMQP::requeue));
    EXPECT_TRUE(channel->ack(8, AMQP::multiple));
    EXPECT_EQ(toHex(scripted.handler.take()),
              toHex(method(1, 60, 80, be64(5) + octet(0)) + method(1, 60, 90, be64(6) + octet(1)) +
                    method(1, 60, 120, be64(7) + octet(3)) + method(1, 60, 80, be64(8) + octet(1))));
}

TEST_F(ChannelFixture, PublishCutsBodiesIntoFrames)
{
    Scripted small(4096);
    AMQP::Channel channel(&small.connection);
    small.feed(openOk);
    small.handler.take();
    std::string body(4088 * 2 + 1, 'b');   // two full frames and one byte
    small.handler.writes = 0;
    EXPECT_TRUE(channel.publish("", "q", AMQP::Envelope(body.data(), body.size())));
    EXPECT_EQ(small.handler.writes, 1);   // the whole message is one write
    std::string sent = small.handler.take();
    std::string expected = method(1, 60, 40, be16(0) + sstr("") + sstr("q") + octet(0)) +
                           frame(2, 1, be16(60) + be16(0) + be64(body.size()) + be16(0)) +
                           frame(3, 1, body.substr(0, 4088)) + frame(3, 1, body.substr(4088, 4088)) +
                           frame(3, 1, body.substr(8176));
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected);
    // An empty body: method and header only.
    EXPECT_TRUE(channel.publish("", "q", AMQP::Envelope("", 0)));
    EXPECT_EQ(small.handler.take().size(), 18u + 22u);
    // Properties too large for one frame: refused before anything is written.
    AMQP::Envelope huge("x", 1);
    AMQP::Table headers;
    headers["h"] = std::string(5000, 'h');
    huge.setHeaders(headers);
    EXPECT_FALSE(channel.publish("", "q", huge));
    EXPECT_TRUE(small.handler.take().empty());
    EXPECT_TRUE(channel.usable());
}

// A delivery: Basic.Deliver, a content header with the given properties and
// body size, and the body frames.
std::string delivery(const std::string& tag, uint64_t deliveryTag, const std::string& properties, uint64_t size,
                     const std::vector<std::string>& bodies)
{
    std::string result = method(1, 60, 60, sstr(tag) + be64(deliveryTag) + octet(0) + sstr("ex") + sstr("rk")) +
                         frame(2, 1, be16(60) + be16(0) + be64(size) + properties);
    for (const auto& body : bodies) result += frame(3, 1, body);
    return result;
}

TEST_F(ChannelFixture, AssemblesDeliveries)
{
    open();
    std::vector<std::string> data;
    channel->consume("q", "", 0, AMQP::Table())
        .onSuccess([&](const std::string& tag) { log.push_back("consuming:" + tag); })
        .onData([&](const char* bytes, uint64_t size) { data.emplace_back(bytes, size); })
        .onReceived([&](const AMQP::Message& message, uint64_t tag, bool redelivered) {
            log.push_back("message:" + std::string(message.body(), message.bodySize()) + ":" + std::to_string(tag) +
                          ":" + message.correlationID() + ":" + message.exchange() + ":" + message.routingKey() +
                          (redelivered ? ":again" : ""));
        });
    scripted.feed(method(1, 60, 21, sstr("ctag")));
    // correlation id "id", body in three frames
    scripted.feed(delivery("ctag", 7, octet(0x04) + octet(0) + sstr("id"), 9, {"abc", "def", "ghi"}));
    EXPECT_EQ(data, (std::vector<std::string>{"abc", "def", "ghi"}));
    // an empty body completes on the header
    scripted.feed(delivery("ctag", 8, be16(0), 0, {}));
    // an unknown consumer tag: dropped with its content
    scripted.feed(delivery("other", 9, be16(0), 1, {"z"}));
    EXPECT_EQ(log, (std::vector<std::string>{"consuming:ctag", "message:abcdefghi:7:id:ex:rk", "message::8::ex:rk"}));
    EXPECT_TRUE(scripted.handler.events.empty());
}

TEST_F(ChannelFixture, OversizedBodiesAreProtocolErrors)
{
    open();
    channel->consume("q", "", 0, AMQP::Table()).onReceived([&](const AMQP::Message&, uint64_t, bool) {
        log.push_back("message");
    });
    scripted.feed(method(1, 60, 21, sstr("ctag")));
    // More than announced in one body frame.
    scripted.feed(delivery("ctag", 1, be16(0), 2, {"abc"}));
    EXPECT_EQ(scripted.handler.events,
              (std::vector<std::string>{"error:body frame exceeds the announced message size"}));
    EXPECT_TRUE(log.empty());

    Scripted other;
    AMQP::Channel second(&other.connection);
    other.feed(openOk);
    second.consume("q", "", 0, AMQP::Table()).onReceived([&](const AMQP::Message&, uint64_t, bool) {});
    other.feed(method(1, 60, 21, sstr("ctag")));
    // A body size no broker sends: refused before anything is allocated.
    other.feed(delivery("ctag", 1, be16(0), uint64_t(1) << 62, {}));
    EXPECT_EQ(other.handler.events, (std::vector<std::string>{"error:message body too large"}));
}

TEST_F(ChannelFixture, UnreadablePropertiesRejectOnlyTheirDelivery)
{
    struct Case {
        const char* name;
        std::string header;   // the content header's payload after the class id
    };
    const Case cases[] = {
        // headers table (flag 0x20) whose byte count runs past the frame
        {"table count past the frame", be16(0) + be64(6) + octet(0x20) + octet(0) + be32(100) + "ab"},
        // content type (flag 0x80) announced, nothing follows
        {"properties cut short", be16(0) + be64(6) + octet(0x80) + octet(0)},
        // correlation id (flag 0x04) of 10 bytes, 2 present
        {"string past the frame", be16(0) + be64(6) + octet(0x04) + octet(0) + octet(10) + "ab"},
        // not even the body size
        {"body size cut short", be16(0) + "\0\0\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted broker;
        AMQP::Channel channel(&broker.connection);
        broker.feed(openOk);
        std::vector<std::string> events;
        channel.consume("q", "", 0, AMQP::Table())
            .onReceived([&](const AMQP::Message& message, uint64_t tag, bool) {
                events.push_back("message:" + std::to_string(tag) + ":" +
                                 std::string(message.body(), message.bodySize()));
            })
            .onUnreadable([&](uint64_t tag, const std::string& exchange, const std::string& routingKey,
                              const char* reason) {
                events.push_back("unreadable:" + std::to_string(tag) + ":" + exchange + ":" + routingKey + ":" +
                                 reason);
            });
        broker.feed(method(1, 60, 21, sstr("ctag")));
        broker.handler.take();
        broker.feed(method(1, 60, 60, sstr("ctag") + be64(5) + octet(0) + sstr("ex") + sstr("rk")) +
                    frame(2, 1, be16(60) + c.header) + frame(3, 1, "abc") + frame(3, 1, "def") +
                    delivery("ctag", 6, be16(0), 2, {"ok"}));
        EXPECT_EQ(events, (std::vector<std::string>{"unreadable:5:ex:rk:frame out of range", "message:6:ok"}));
        EXPECT_EQ(toHex(broker.handler.take()), toHex(method(1, 60, 90, be64(5) + octet(0))));
        EXPECT_TRUE(broker.handler.events.empty());
        EXPECT_TRUE(channel.usable());
    }

    // The same through Basic.Get: rejected, and the channel goes on.
    open();
    channel->get("q", 0)
        .onReceived([&](const AMQP::Message&, uint64_t tag, bool) { log.push_back("got:" + std::to_string(tag)); })
        .onUnreadable([&](uint64_t tag, const std::string&, const std::string& routingKey, const char*) {
            log.push_back("unreadable:" + std::to_string(tag) + ":" + routingKey);
        });
    scripted.handler.take();
    scripted.feed(method(1, 60, 71, be64(3) + octet(0) + sstr("") + sstr("q") + be32(0)) +
                  frame(2, 1, be16(60) + be16(0) + be64(2) + octet(0x80) + octet(0)) + frame(3, 1, "hi"));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 60, 90, be64(3) + octet(0))));
    channel->declareQueue("after", 0, AMQP::Table());
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(declareQueue("after", 0)));
    EXPECT_EQ(log, (std::vector<std::string>{"unreadable:3:q"}));
    EXPECT_TRUE(scripted.handler.events.empty());
}

TEST_F(ChannelFixture, HeadersOfUnknownKindsArrivePartly)
{
    open();
    channel->consume("q", "", 0, AMQP::Table()).onReceived([&](const AMQP::Message& message, uint64_t, bool) {
        const AMQP::Table& headers = message.headers();
        log.push_back(std::to_string(headers.incomplete()) + ":" + std::to_string(headers.keys().size()) + ":" +
                      std::to_string(static_cast<int64_t>(headers.get("a"))) + ":" + message.correlationID());
    });
    scripted.feed(method(1, 60, 21, sstr("ctag")));
    // headers {a: 's' -5, k: 'Z' ..., m: 'u' 1} and correlation id "id" after them
    std::string table = octet(1) + "a" + "s" + be16(0xFFFB) + octet(1) + "k" + "Z" + octet(1) + "m" + "u" + be16(1);
    scripted.feed(delivery("ctag", 1, octet(0x24) + octet(0) + be32(static_cast<uint32_t>(table.size())) + table +
                                          sstr("id"),
                           1, {"x"}));
    EXPECT_EQ(log, (std::vector<std::string>{"1:1:-5:id"}));
    EXPECT_TRUE(scripted.handler.events.empty());
}

// A delivery's properties reach its message as the content header decoded
// them: taken over, not copied. A copy would clone every field of the table
// and every string; these are the very objects the frame holds, and the
// headers callback sees the message's own.
TEST_F(ChannelFixture, TheMessageTakesOverItsHeadersProperties)
{
    open();
    const std::string correlation(40, 'c');   // longer than a string holds inline
    const AMQP::Field* seen = nullptr;
    const AMQP::Field* received = nullptr;
    const char* receivedText = nullptr;
    AMQP::DeferredConsumer& consumer =
        channel->consume("q", "", 0, AMQP::Table())
            .onHeaders([&](const AMQP::MetaData& meta) { seen = &meta.headers().get("k"); })
            .onReceived([&](const AMQP::Message& message, uint64_t, bool) {
                received = &message.headers().get("k");
                receivedText = message.correlationID().data();
                log.push_back(static_cast<const std::string&>(message.headers().get("k")) + ":" +
                              message.correlationID());
            });
    scripted.feed(method(1, 60, 21, sstr("ctag")));
    scripted.feed(method(1, 60, 60, sstr("ctag") + be64(1) + octet(0) + sstr("ex") + sstr("rk")));

    // The content header, handed to the consumer as the connection hands
    // it: headers {k: "v"} (flag 0x20) and the correlation id (0x04), no body.
    const std::string table = sstr("k") + "S" + lstr("v");
    ExactBytes bytes(frame(2, 1, be16(60) + be16(0) + be64(0) + octet(0x24) + octet(0) +
                                     be32(static_cast<uint32_t>(table.size())) + table + sstr(correlation)));
    AMQP::ByteBuffer buffer(bytes.data(), bytes.size());
    AMQP::ReceivedFrame arrived(buffer, 0);
    arrived.nextUint16();   // the class id, read by the dispatcher
    AMQP::BasicHeaderFrame header(arrived);
    const AMQP::Field* decoded = &header.metaData().headers().get("k");
    const char* decodedText = header.metaData().correlationID().data();
    static_cast<AMQP::DeferredReceiver&>(consumer).process(header);

    EXPECT_EQ(log, (std::vector<std::string>{"v:" + correlation}));
    EXPECT_EQ(received, decoded);
    EXPECT_EQ(seen, decoded);
    EXPECT_EQ(receivedText, decodedText);
    EXPECT_TRUE(scripted.handler.events.empty());
}

TEST_F(ChannelFixture, CancelAndGet)
{
    open();
    channel->consume("q", "t", 0, AMQP::Table())
        .onReceived([](const AMQP::Message&, uint64_t, bool) {})
        .onFinalize([&] { log.push_back("consumer gone"); });
    scripted.feed(method(1, 60, 21, sstr("t")));
    channel->cancel("t").onSuccess([&](const std::string& tag) { log.push_back("cancelled:" + tag); });
    scripted.feed(method(1, 60, 31, sstr("t")));
    // The consumer left the table before the cancel callback ran.
    EXPECT_EQ(log, (std::vector<std::string>{"consumer gone", "cancelled:t"}));

    log.clear();
    channel->get("q", 0).onCount([&](uint32_t count) { log.push_back("count:" + std::to_string(count)); }).onEmpty([&] {
        log.push_back("empty");
    });
    scripted.feed(method(1, 60, 72, sstr("")));
    channel->get("q", AMQP::noack)
        .onCount([&](uint32_t count) { log.push_back("count:" + std::to_string(count)); })
        .onReceived([&](const AMQP::Message& message, uint64_t tag, bool) {
            log.push_back("got:" + std::string(message.body(), message.bodySize()) + ":" + std::to_string(tag) + ":" +
                          message.routingKey());
        });
    scripted.feed(method(1, 60, 71, be64(3) + octet(0) + sstr("") + sstr("q") + be32(4)) +
                  frame(2, 1, be16(60) + be16(0) + be64(2) + be16(0)) + frame(3, 1, "hi"));
    EXPECT_EQ(log, (std::vector<std::string>{"count:0", "empty", "count:4", "got:hi:3:q"}));
}

// A cancel that awaits no answer: its frame carries the no-wait bit and
// holds nothing back behind it, so that several go at once; its consumer
// leaves the table at once, and a delivery that still comes for it goes
// back to the queue without reaching it.
TEST_F(ChannelFixture, CancelWithoutAnAnswer)
{
    open();
    for (const char* tag : {"t", "u"}) {
        channel->consume("q", tag, 0, AMQP::Table()).onReceived([&](const AMQP::Message&, uint64_t, bool) {
            log.push_back("received");
        });
        scripted.feed(method(1, 60, 21, sstr(tag)));
    }
    scripted.handler.take();
    EXPECT_FALSE(channel->cancel("t", AMQP::nowait).failed());
    EXPECT_FALSE(channel->cancel("u", AMQP::nowait).failed());
    EXPECT_EQ(toHex(scripted.handler.take()),
              toHex(method(1, 60, 30, sstr("t") + octet(1)) + method(1, 60, 30, sstr("u") + octet(1))));
    scripted.feed(delivery("t", 7, be16(0), 1, {"x"}));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 60, 90, be64(7) + octet(1))));
    EXPECT_TRUE(log.empty());
    // Nothing waits for an answer: the next frame goes at once.
    channel->declareQueue("after", 0, AMQP::Table());
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(declareQueue("after", 0)));
}

TEST_F(ChannelFixture, BrokerMethodsOnUnknownChannels)
{
    open();
    // A Channel.Close for a channel that does not exist is still answered.
    scripted.feed(method(7, 20, 40, be16(200) + sstr("") + be16(0) + be16(0)));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(7, 20, 41)));
    // A Channel.Flow from the broker is answered with FlowOk.
    scripted.feed(method(1, 20, 20, octet(0)));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 21, octet(0))));
    // Content without a receiver is dropped.
    scripted.feed(frame(2, 1, be16(60) + be16(0) + be64(1) + be16(0)) + frame(3, 1, "x") + frame(3, 9, "y"));
    EXPECT_TRUE(scripted.handler.events.empty());
    EXPECT_TRUE(channel->usable());
}

} // namespace
