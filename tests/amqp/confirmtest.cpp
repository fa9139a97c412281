// Publisher confirms over a scripted connection.

#include "scripted.h"

#include "amqp/channel.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"

#include <gtest/gtest.h>

using namespace AmqpTest;

namespace {

// Checks how published messages are numbered, settled and failed, and when closing is held back
// for them. Tests feed hand-built broker frames for channel 1 into the connection, then compare
// the callback log, the count of pending confirms and the bytes sent. Tags start at 1 and follow
// publish order, so the confirms a test feeds must match the order of its own publishes. Output is
// collected until take() fetches it, so take() is called first wherever later bytes are compared
// exactly.
const std::string openOk = method(1, 20, 11, lstr(""));
const std::string selectOk = method(1, 85, 11);
std::string ack(uint64_t tag, bool multiple) { return method(1, 60, 80, be64(tag) + octet(multiple ? 1 : 0)); }
// Bit 0 of the flags octet is multiple and bit 1 is requeue. Requeue is set in both cases, giving
// 3 or 2.
std::string nack(uint64_t tag, bool multiple) { return method(1, 60, 120, be64(tag) + octet(multiple ? 3 : 2)); }

// Members are destroyed in reverse order of declaration: the wrapper first, then the channel it
// refers to, then the connection. The log outlives both objects whose callbacks write to it.
struct ConfirmFixture : ::testing::Test {
    ConfirmFixture()
    {
        channel = std::make_unique<AMQP::Channel>(&scripted.connection);
        channel->onError([this](const char* message) { log.push_back(std::string("channel:") + message); });
        reliable = std::make_unique<AMQP::Reliable<>>(*channel);
        // The wrapper has to exist before this, because the second reply answers the switch to
        // confirm mode. The take() that follows drops the setup bytes.
        scripted.feed(openOk + selectOk);
        scripted.handler.take();
    }

    // Publishes a one-byte message whose result logs what happens to it.
    uint64_t publish(const std::string& name)
    {
        // The result is the growth of the pending table: 1 if the message now waits for a confirm,
        // 0 if it failed at once.
        uint64_t before = reliable->unacknowledged();
        reliable->publish("", "q", AMQP::Envelope("x", 1))
            .onAck([this, name] { log.push_back("ack:" + name); })
            .onNack([this, name] { log.push_back("nack:" + name); })
            .onLost([this, name] { log.push_back("lost:" + name); })
            .onError([this, name](const char* message) { log.push_back("error:" + name + ":" + message); });
        return reliable->unacknowledged() - before;
    }

    Scripted scripted;
    std::vector<std::string> log;
    std::unique_ptr<AMQP::Channel> channel;
    std::unique_ptr<AMQP::Reliable<>> reliable;
};

TEST_F(ConfirmFixture, AcksSettleByTag)
{
    AMQP::Envelope envelope("x", 1);
    // Calling the base class version uses up tag 1 without registering a result. The names below
    // therefore equal their tags, and only three messages are pending.
    EXPECT_EQ(reliable->AMQP::Tagger::publish("", "q", envelope), 1u);   // a bare publish is numbered too
    for (const char* name : {"2", "3", "4"}) publish(name);
    EXPECT_EQ(reliable->unacknowledged(), 3u);
    scripted.feed(ack(3, false));
    EXPECT_EQ(log, (std::vector<std::string>{"ack:3"}));
    // Multiple covers all tags up to 4. Tag 1 has no result and tag 3 is already settled, so 2 and
    // 4 are reported, in ascending order.
    scripted.feed(ack(4, true));
    EXPECT_EQ(log, (std::vector<std::string>{"ack:3", "ack:2", "ack:4"}));
    // An ack for a tag nobody waits for settles nothing.
    scripted.feed(ack(9, false));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
}

TEST_F(ConfirmFixture, NacksAreLost)
{
    publish("1");
    publish("2");
    scripted.feed(nack(2, true));
    // A nack runs both callbacks of one message, onNack before onLost, before it moves on to the
    // next tag.
    EXPECT_EQ(log, (std::vector<std::string>{"nack:1", "lost:1", "nack:2", "lost:2"}));
}

TEST_F(ConfirmFixture, ChannelErrorLosesOutstandingPublishes)
{
    publish("1");
    publish("2");
    scripted.feed(method(1, 20, 40, be16(404) + sstr("NOT_FOUND - no exchange 'x'") + be16(60) + be16(40)));
    // Results are told before the channel's own error callback, and within a message onLost comes
    // before onError.
    EXPECT_EQ(log, (std::vector<std::string>{"lost:1", "error:1:NOT_FOUND - no exchange 'x'", "lost:2",
                                             "error:2:NOT_FOUND - no exchange 'x'",
                                             "channel:NOT_FOUND - no exchange 'x'"}));
    EXPECT_EQ(reliable->unacknowledged(), 0u);
}

TEST_F(ConfirmFixture, FailedPublishIsNeverConfirmed)
{
    publish("1");
    // One confirm is outstanding, so the close is only pending here, yet new publishes are already
    // refused.
    reliable->close();
    // Nothing can be published after close(): the result fails at once and
    // stays out of the table of outstanding confirms.
    EXPECT_EQ(publish("late"), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"lost:late", "error:late:Frame could not be sent"}));
    scripted.handler.take();
    // Tag 5 was never issued, but multiple still covers tag 1. Settling it empties the table and
    // releases the close.
    scripted.feed(ack(5, true));
    EXPECT_EQ(log.back(), "ack:1");
    // The close waited for the last confirm.
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 40, be16(0) + sstr("") + be16(0) + be16(0))));
}

TEST_F(ConfirmFixture, CloseWaitsForConfirms)
{
    publish("1");
    publish("2");
    scripted.handler.take();
    bool closed = false;
    AMQP::Deferred& close = reliable->close();
    close.onSuccess([&] { closed = true; });
    // A repeated close() returns the same Deferred, so a callback installed through either call
    // belongs to one operation.
    EXPECT_EQ(&reliable->close(), &close);
    EXPECT_TRUE(scripted.handler.take().empty());
    // One of two confirms is in, so still no close frame. The second brings the count to zero and
    // sends it, and success is reported only after the broker's CloseOk.
    scripted.feed(ack(1, false));
    EXPECT_TRUE(scripted.handler.take().empty());
    scripted.feed(ack(2, false));
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 40, be16(0) + sstr("") + be16(0) + be16(0))));
    scripted.feed(method(1, 20, 41));
    EXPECT_TRUE(closed);
}

TEST_F(ConfirmFixture, ClosingChannelPublishesNothing)
{
    // The channel is closed directly, bypassing the wrapper. The wrapper finds out when sending
    // fails, and reports that through the message's result.
    channel->close();
    scripted.handler.take();
    EXPECT_EQ(publish("1"), 0u);
    EXPECT_TRUE(scripted.handler.take().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"lost:1", "error:1:Frame could not be sent"}));
}

TEST_F(ConfirmFixture, RefusedPublishKeepsTheCounterInStep)
{
    AMQP::Envelope huge("x", 1);
    AMQP::Table headers;
    // Headers must fit in a single frame, and 200000 bytes is above the 131072 cap on frame size.
    // The publish has to be refused before its first frame goes out, with 0 returned instead of a
    // tag.
    headers["h"] = std::string(200000, 'h');
    huge.setHeaders(headers);
    EXPECT_EQ(reliable->AMQP::Tagger::publish("", "q", huge), 0u);
    EXPECT_TRUE(scripted.handler.take().empty());
    EXPECT_TRUE(channel->usable());
    // The next message gets the number the broker will give it.
    publish("1");
    // Had the refused message used up tag 1, this ack would not match the message just published.
    scripted.feed(ack(1, false));
    EXPECT_EQ(log, (std::vector<std::string>{"ack:1"}));
}

TEST_F(ConfirmFixture, DestroyedWrapperRunsNothing)
{
    publish("1");
    // The channel outlives the wrapper here, so a late confirm must not reach the destroyed object
    // or the callbacks it held.
    reliable.reset();
    scripted.feed(ack(1, false));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(channel->usable());
}

TEST(TaggerTest, PlainTaggerClosesOnce)
{
    Scripted scripted;
    AMQP::Channel channel(&scripted.connection);
    AMQP::Tagger tagger(channel);
    scripted.feed(openOk + selectOk);
    EXPECT_EQ(tagger.publish("", "q", AMQP::Envelope("x", 1)), 1u);
    scripted.handler.take();
    std::vector<std::string> log;
    tagger.close().onSuccess([&] { log.push_back("closed"); }).onError([&](const char* message) {
        log.push_back(std::string("error:") + message);
    });
    // A plain tagger counts nothing: the channel closes at once.
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(1, 20, 40, be16(0) + sstr("") + be16(0) + be16(0))));
    // A confirm that arrives afterwards does not close it a second time.
    scripted.feed(ack(1, false));
    scripted.feed(method(1, 20, 41));
    EXPECT_TRUE(scripted.handler.take().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"closed"}));
}

TEST(TaggerTest, ErrorCallbackTexts)
{
    Scripted scripted;
    AMQP::Channel channel(&scripted.connection);
    AMQP::Reliable<> tagger(channel);
    std::vector<std::string> log;
    // No broker reply has been fed yet, so the publish is made while the channel is still being
    // opened.
    tagger.publish("", "q", AMQP::Envelope("x", 1));
    tagger.close();   // waits for the confirm: the channel is still usable
    // A callback installed after close() runs at once. The text tells a wrapper that is closing
    // from a channel that is already unusable, which the broker's close below brings about.
    tagger.onError([&](const char* message) { log.push_back(message); });
    EXPECT_EQ(log, (std::vector<std::string>{"Wrapped channel is closing down"}));
    scripted.feed(method(1, 20, 40, be16(406) + sstr("PRECONDITION_FAILED") + be16(0) + be16(0)));
    tagger.onError([&](const char* message) { log.push_back(message); });
    EXPECT_EQ(log.back(), "Channel is no longer usable");
}

} // namespace
