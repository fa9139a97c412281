// How long the references that operations return stay valid: while the
// result is pending, and in any case until the calling code has returned.
// The address sanitizer turns every broken promise into a failure here.

#include "scripted.h"

#include "amqp/basicframes.h"
#include "amqp/channel.h"
#include "amqp/copiedbuffer.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace AmqpTest;

namespace {

const std::string openOk = method(1, 20, 11, lstr(""));
const std::string selectOk = method(1, 85, 11);
const std::string heartbeat = frame(8, 0, "");
const std::string brokerClose = method(1, 20, 40, be16(404) + sstr("NOT_FOUND") + be16(50) + be16(10));

// More than any fixed number of kept results a channel could trim to.
constexpr int many = 5000;

TEST(ResultLifetime, ResultsWithoutReplyLiveUntilTheConnectionReceivesAgain)
{
    struct Case {
        const char* name;
        bool failChannel;
        std::function<AMQP::Deferred&(AMQP::Channel&)> operation;
        const char* outcome;
    };
    const Case cases[] = {
        {"failed channel", true,
         [](AMQP::Channel& channel) -> AMQP::Deferred& { return channel.declareQueue("q", 0, AMQP::Table()); },
         "error:Frame could not be sent"},
        {"no-wait declaration", false,
         [](AMQP::Channel& channel) -> AMQP::Deferred& {
             return channel.declareExchange("e", AMQP::fanout, AMQP::nowait, AMQP::Table());
         },
         "success"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Scripted scripted;
        AMQP::Channel channel(&scripted.connection);
        scripted.feed(openOk);
        if (test.failChannel) scripted.feed(brokerClose);
        int finalized = 0;
        std::vector<AMQP::Deferred*> results;
        for (int i = 0; i < many; ++i) results.push_back(&test.operation(channel));
        // All of them are still there when the caller comes back to them.
        std::map<std::string, int> outcomes;
        for (AMQP::Deferred* result : results) {
            result->onSuccess([&] { ++outcomes["success"]; })
                .onError([&](const char* message) { ++outcomes[std::string("error:") + message]; })
                .onFinalize([&] { ++finalized; });
        }
        EXPECT_EQ(outcomes, (std::map<std::string, int>{{test.outcome, many}}));
        EXPECT_EQ(finalized, 0);
        // Received data means the caller has returned: they are let go.
        scripted.feed(heartbeat);
        EXPECT_EQ(finalized, many);
    }
}

TEST(ResultLifetime, ResultsFailedByTheCallersOwnCodeStayValid)
{
    Scripted scripted;
    AMQP::Channel channel(&scripted.connection);
    scripted.feed(openOk);
    AMQP::DeferredQueue& first = channel.declareQueue("a", 0, AMQP::Table());
    AMQP::Deferred& second = channel.setQos(5, false);
    // The caller fails the connection itself while it still holds both.
    scripted.connection.fail("gone");
    std::vector<std::string> log;
    first.onError([&](const char* message) { log.push_back(std::string("first:") + message); });
    second.onError([&](const char* message) { log.push_back(std::string("second:") + message); });
    EXPECT_EQ(log, (std::vector<std::string>{"first:gone", "second:Channel is in error state"}));
}

struct ReliableFixture : ::testing::Test {
    ReliableFixture()
    {
        channel = std::make_unique<AMQP::Channel>(&scripted.connection);
        reliable = std::make_unique<AMQP::Reliable<>>(*channel);
        scripted.feed(openOk + selectOk);
        scripted.handler.take();
    }
    AMQP::DeferredPublish& publish() { return reliable->publish("", "q", AMQP::Envelope("x", 1)); }
    // Installs callbacks that log what happens to the result named `name`.
    void watch(AMQP::DeferredPublish& result, const std::string& name)
    {
        result.onAck([this, name] { log.push_back("ack:" + name); })
            .onLost([this, name] { log.push_back("lost:" + name); })
            .onError([this, name](const char* message) { log.push_back("error:" + name + ":" + message); });
    }

    Scripted scripted;
    std::unique_ptr<AMQP::Channel> channel;
    std::unique_ptr<AMQP::Reliable<>> reliable;
    std::vector<std::string> log;
};

TEST_F(ReliableFixture, FailedPublishesStayValidTogether)
{
    reliable->close();
    // Neither can be sent; the first must survive the second.
    AMQP::DeferredPublish& first = publish();
    AMQP::DeferredPublish& second = publish();
    watch(first, "1");
    watch(second, "2");
    EXPECT_EQ(log, (std::vector<std::string>{"lost:1", "error:1:Frame could not be sent", "lost:2",
                                             "error:2:Frame could not be sent"}));
}

TEST_F(ReliableFixture, OutstandingPublishLostByTheCallersOwnCodeStaysValid)
{
    AMQP::DeferredPublish& outstanding = publish();
    scripted.connection.fail("gone");
    watch(outstanding, "1");
    EXPECT_EQ(log, (std::vector<std::string>{"lost:1", "error:1:gone"}));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
}

// Both forms of ChannelImpl::send() give the same answer in every state: a
// frame counts as sent only when it was written or held back.
TEST(ChannelSend, BothFormsAgreeInEveryState)
{
    enum Form { frameForm, bufferForm };
    struct Case {
        const char* state;
        Form form;
        bool sent;
    };
    const Case cases[] = {
        {"ready", frameForm, true},     {"ready", bufferForm, true},
        {"closing", frameForm, false},  {"closing", bufferForm, false},
        {"closed", frameForm, false},   {"closed", bufferForm, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.state) + (test.form == frameForm ? " frame" : " buffer"));
        Scripted scripted;
        AMQP::Channel channel(&scripted.connection);
        scripted.feed(openOk);
        if (std::string(test.state) == "closing") channel.close();
        if (std::string(test.state) == "closed") scripted.feed(brokerClose);
        scripted.handler.take();
        const auto& implementation = channel.implementation();
        AMQP::BasicQosFrame qos(channel.id(), 3, false);
        bool sent = test.form == frameForm ? implementation->send(qos) : implementation->send(AMQP::CopiedBuffer(qos));
        EXPECT_EQ(sent, test.sent);
        std::string written = scripted.handler.take();
        if (test.sent) {
            EXPECT_EQ(toHex(written), toHex(method(1, 60, 10, be32(0) + be16(3) + octet(0))));
        } else {
            EXPECT_TRUE(written.empty()) << toHex(written);
        }
    }
}

} // namespace
