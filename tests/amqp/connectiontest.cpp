// The connection core over a scripted byte transport: handshake frames,
// heartbeats, both kinds of close, and frame-size negotiation.

#include "scripted.h"

#include "amqp/channel.h"
#include "amqp/receivedframe.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace AmqpTest;

namespace {

// Drives a connection through handshake, negotiation, heartbeats, channel opening and shutdown by
// feeding it broker frames and comparing what it sends and which handler events it reports. A
// handshake runs Start, Tune and OpenOk, answered by StartOk, then TuneOk and Open. Tests about
// the handshake build their own handler and connection, while the others begin with a Scripted
// object that is already connected. The explicit length of 8 is needed because the header contains
// NUL bytes, which would otherwise end the string after "AMQP".
const std::string protocolHeader("AMQP\0\0\x09\x01", 8);

// Builds the exact StartOk expected for the login guest/guest. Keys must stay sorted, since the
// comparison is byte for byte; F marks a nested table and S a long string.
std::string startOk()
{
    // The table of fixed client properties, in key order.
    std::string entries = sstr("capabilities") + "F" + emptyTable + sstr("connection_name") + "S" + lstr("n") +
                          sstr("copyright") + "S" + lstr("c") + sstr("information") + "S" + lstr("i") +
                          sstr("platform") + "S" + lstr("x") + sstr("product") + "S" + lstr("p") + sstr("version") +
                          "S" + lstr("v");
    // The length prefix counts the entries only, not its own four bytes.
    std::string table = be32(static_cast<uint32_t>(entries.size())) + entries;
    // The PLAIN response is NUL, user, NUL, password: 1 + 5 + 1 + 5 = 12 bytes, passed explicitly
    // because of the embedded NULs.
    return method(0, 10, 11, table + sstr("PLAIN") + lstr(std::string("\0guest\0guest", 12)) + sstr("en_US"));
}

TEST(ConnectionTest, HandshakeFramesAreExact)
{
    ScriptedHandler handler;
    handler.heartbeat = 30;
    AMQP::Connection connection(&handler, AMQP::Login("guest", "guest"), "/");
    EXPECT_EQ(toHex(handler.take()), toHex(protocolHeader));
    // Seven bytes make up a frame header: type (1), channel (2) and payload size (4). Until they
    // are there the full frame length is unknown.
    EXPECT_EQ(connection.expected(), 7u);

    // Start, Tune and OpenOk in one buffer.
    std::string input = startFrame() + tuneFrame(2047, 131072, 60) + openOkFrame();
    ExactBytes exact(input);
    EXPECT_EQ(connection.parse(exact.data(), exact.size()), input.size());

    // The broker proposes a heartbeat of 60 and the handler answers 30, so TuneOk carries 30.
    // Channel and frame limits are accepted as offered.
    std::string expected = startOk() + method(0, 10, 31, be16(2047) + be32(131072) + be16(30)) +
                           method(0, 10, 40, sstr("/") + sstr("") + octet(0));
    EXPECT_EQ(toHex(handler.take()), toHex(expected));
    EXPECT_EQ(handler.proposed, 60);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"properties", "negotiate", "ready"}));
    EXPECT_EQ(connection.maxFrame(), 131072u);
    EXPECT_EQ(connection.state(), 2);
}

TEST(ConnectionTest, DefaultClientProperties)
{
    ScriptedHandler handler;
    handler.fixedProperties = false;
    AMQP::Connection connection(&handler, AMQP::Login("u", "p"), "vh");
    handler.take();
    std::string start = startFrame();
    ExactBytes exact(start);
    connection.parse(exact.data(), exact.size());
    std::string sent = handler.take();

    AMQP::ByteBuffer buffer(sent.data(), sent.size());
    AMQP::ReceivedFrame frame(buffer, 0);
    ASSERT_TRUE(frame.complete());
    // The frame is read like a cursor, so the fields must be taken in wire order: class, method,
    // property table, mechanism, response, locale.
    EXPECT_EQ(frame.nextUint16(), 10);
    EXPECT_EQ(frame.nextUint16(), 11);
    AMQP::Table client(frame);
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(length, 0);
    // readlink() writes no terminating NUL, so the returned length bounds the string. Without
    // values from the handler, product and connection name both fall back to the path of the
    // executable.
    EXPECT_EQ(static_cast<const std::string&>(client.get("product")), std::string(path, length));
    EXPECT_EQ(static_cast<const std::string&>(client.get("connection_name")), std::string(path, length));
    EXPECT_FALSE(static_cast<const std::string&>(client.get("platform")).empty());
    EXPECT_EQ(client.get("version").typeID(), 'S');
    const AMQP::Table& capabilities = client.get("capabilities");
    EXPECT_EQ(capabilities.keys(),
              (std::vector<std::string>{"authentication_failure_close", "connection.blocked", "consumer_cancel_notify"}));
    EXPECT_EQ(capabilities.get("connection.blocked").typeID(), 't');
    EXPECT_EQ(AMQP::ShortString(frame).value(), "PLAIN");
    EXPECT_EQ(AMQP::LongString(frame).value(), std::string("\0u\0p", 4));
    EXPECT_EQ(AMQP::ShortString(frame).value(), "en_US");
}

// One negotiation: the frame size the broker offers and the size the connection should settle on.
struct TuneCase {
    const char* name;
    uint32_t offered;
    uint32_t used;   // 0: refused
};

TEST(ConnectionTest, FrameSizeIsBounded)
{
    // An offer of 0 means no limit and gives the cap of 131072, as does anything larger. The lower
    // bound is inclusive: 4096 is accepted and 4095 refused.
    const TuneCase cases[] = {
        {"broker limit", 65536, 65536},
        {"no limit", 0, 131072},
        {"above the cap", 1048576, 131072},
        {"minimum", 4096, 4096},
        {"below minimum", 4095, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHandler handler;
        AMQP::Connection connection(&handler, AMQP::Login(), "/");
        handler.take();
        // OpenOk is left out because the frame size is settled, and TuneOk sent, as soon as Tune
        // is parsed.
        std::string input = startFrame() + tuneFrame(0, c.offered, 0);
        ExactBytes exact(input);
        connection.parse(exact.data(), exact.size());
        std::string sent = handler.take();
        if (c.used == 0) {
            EXPECT_EQ(handler.events.back(), "error:negotiated frame size below 4096");
            // A refused size must not be acknowledged, so the class and method numbers of TuneOk
            // may not appear in the output.
            EXPECT_EQ(sent.find(be16(10) + be16(31)), std::string::npos);
            EXPECT_EQ(connection.state(), 4);
            continue;
        }
        // TuneOk announces the size actually used.
        std::string tuneOk = method(0, 10, 31, be16(0) + be32(c.used) + be16(0));
        EXPECT_NE(sent.find(tuneOk), std::string::npos) << toHex(sent);
        EXPECT_EQ(connection.maxFrame(), c.used);
    }

    // A frame above the negotiated size is refused as soon as its header is there.
    Scripted scripted(4096);
    // A payload of 4089 plus 7 header bytes and 1 end byte makes 4097, one more than the limit of
    // 4096.
    std::string header = octet(3) + be16(1) + be32(4089);
    EXPECT_EQ(scripted.feed(header), 0u);
    EXPECT_EQ(scripted.handler.events, (std::vector<std::string>{"error:frame size exceeded"}));
}

TEST(ConnectionTest, PartialFramesSetExpected)
{
    Scripted scripted;
    std::string heartbeat = frame(8, 0, "");
    std::string blocked = method(0, 10, 60, sstr("low on memory"));
    std::string input = heartbeat + blocked + blocked.substr(0, 10);
    // Only whole frames are consumed: 8 bytes of heartbeat and 26 of the blocked notice. The 10
    // trailing bytes are left to the caller, who must offer them again from the start of that
    // frame.
    EXPECT_EQ(scripted.feed(input), heartbeat.size() + blocked.size());
    // Those 10 bytes include a full header, so the exact frame size of 26 is known. With just 5
    // bytes, expected() falls back to the 7 of a header.
    EXPECT_EQ(scripted.connection.expected(), blocked.size());
    EXPECT_EQ(scripted.feed(blocked.substr(0, 5)), 0u);
    EXPECT_EQ(scripted.connection.expected(), 7u);
    // The unblocked frame has no arguments: 7 header bytes, 4 for class and method, and 1 end byte
    // make 12.
    EXPECT_EQ(scripted.feed(blocked + method(0, 10, 61)), blocked.size() + 12);
    EXPECT_EQ(scripted.handler.events,
              (std::vector<std::string>{"heartbeat", "blocked:low on memory", "blocked:low on memory", "unblocked"}));
}

TEST(ConnectionTest, Heartbeats)
{
    ScriptedHandler handler;
    AMQP::Connection connection(&handler, AMQP::Login(), "/");
    handler.take();
    // Asked for during the handshake: queued until the connection is ready.
    EXPECT_TRUE(connection.heartbeat());
    std::string input = startFrame() + tuneFrame(0, 131072, 0);
    ExactBytes start(input);
    connection.parse(start.data(), start.size());
    EXPECT_EQ(handler.take().find(toHex(frame(8, 0, ""))), std::string::npos);
    ExactBytes ok(openOkFrame());
    connection.parse(ok.data(), ok.size());
    // Type 8, channel 0, payload size 0 and the end byte CE. The queued heartbeat is the only
    // thing sent once OpenOk arrives.
    EXPECT_EQ(toHex(handler.take()), "08 00 00 00 00 00 00 CE");

    EXPECT_TRUE(connection.heartbeat());
    EXPECT_EQ(toHex(handler.take()), "08 00 00 00 00 00 00 CE");

    // Type 4 counts as a heartbeat too; a payload is skipped.
    std::string input2 = frame(8, 0, "") + frame(4, 0, "xyz");
    ExactBytes beats(input2);
    EXPECT_EQ(connection.parse(beats.data(), beats.size()), input2.size());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"properties", "negotiate", "ready", "heartbeat", "heartbeat"}));
}

TEST(ConnectionTest, GracefulClose)
{
    Scripted scripted;
    EXPECT_TRUE(scripted.connection.close());
    // Only the first call starts a close. The second returns false and adds no frame, as the
    // single Close compared below shows.
    EXPECT_FALSE(scripted.connection.close());
    EXPECT_FALSE(scripted.connection.usable());
    EXPECT_EQ(toHex(scripted.handler.take()), toHex(method(0, 10, 50, be16(0) + sstr("shutdown") + be16(0) + be16(0))));
    EXPECT_FALSE(scripted.connection.heartbeat());
    // The handler hears "closed" only when the broker's CloseOk arrives. After that the connection
    // consumes no input, so the heartbeat below yields 0.
    scripted.feed(method(0, 10, 51));
    EXPECT_EQ(scripted.handler.events, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(scripted.connection.state(), 4);
    EXPECT_EQ(scripted.feed(frame(8, 0, "")), 0u);
}

TEST(ConnectionTest, CloseDuringHandshakeWaitsForReady)
{
    ScriptedHandler handler;
    AMQP::Connection connection(&handler, AMQP::Login(), "/");
    // Returns true although nothing can be closed yet: the request is accepted and held until the
    // handshake is done.
    EXPECT_TRUE(connection.close());
    handler.take();
    std::string input = startFrame() + tuneFrame(0, 131072, 0) + openOkFrame();
    ExactBytes exact(input);
    connection.parse(exact.data(), exact.size());
    std::string sent = handler.take();
    std::string close = method(0, 10, 50, be16(0) + sstr("shutdown") + be16(0) + be16(0));
    // Guards the subtraction below, which would wrap around on shorter output and make substr()
    // throw.
    ASSERT_GE(sent.size(), close.size());
    // Close must be the last thing sent, after StartOk, TuneOk and Open. The handler still gets
    // "ready", and no "closed", as CloseOk was never fed.
    EXPECT_EQ(toHex(sent.substr(sent.size() - close.size())), toHex(close));
    EXPECT_EQ(handler.events.back(), "ready");
}

TEST(ConnectionTest, BrokerCloseDuringHandshakeIsAnswered)
{
    ScriptedHandler handler;
    handler.stopOnError = true;   // like the TCP transport, which stops writing on an error
    AMQP::Connection connection(&handler, AMQP::Login("guest", "wrong"), "/");
    std::string input = startFrame();
    ExactBytes start(input);
    connection.parse(start.data(), start.size());
    handler.take();
    std::string refusal = method(0, 10, 50, be16(403) + sstr("ACCESS_REFUSED - Login was refused") + be16(10) + be16(11));
    ExactBytes exact(refusal);
    connection.parse(exact.data(), exact.size());
    // CloseOk goes out at once although the handshake never completed.
    EXPECT_EQ(toHex(handler.take()), toHex(method(0, 10, 51)));
    EXPECT_EQ(handler.events.back(), "error:ACCESS_REFUSED - Login was refused");
}

TEST(ConnectionTest, ProtocolErrorsReachOnError)
{
    Scripted scripted;
    std::string secure = method(0, 10, 20, lstr("challenge"));
    // The Secure challenge is not supported. The offending frame is not counted as consumed, and
    // the heartbeat behind it in the same buffer is never reported.
    EXPECT_EQ(scripted.feed(secure + frame(8, 0, "")), 0u);
    EXPECT_EQ(scripted.handler.events, (std::vector<std::string>{"error:unimplemented frame type 1 class 10 method 20"}));
    // Nothing more is read from a connection that saw garbage.
    EXPECT_EQ(scripted.feed(frame(8, 0, "")), 0u);
    EXPECT_EQ(scripted.handler.events.size(), 1u);
}

TEST(ConnectionTest, FailIsImmediate)
{
    Scripted scripted;
    AMQP::Channel channel(&scripted.connection);
    std::vector<std::string> errors;
    channel.onError([&](const char* message) { errors.push_back(message); });
    // Channels are told before fail() returns, with the given text. The second call returns false
    // and does not notify them again.
    EXPECT_TRUE(scripted.connection.fail("gone"));
    EXPECT_FALSE(scripted.connection.fail("again"));
    EXPECT_EQ(errors, (std::vector<std::string>{"gone"}));
    EXPECT_TRUE(scripted.handler.events.empty());   // fail() does not call the handler
    EXPECT_EQ(scripted.feed(frame(8, 0, "")), 0u);
}

TEST(ConnectionTest, ChannelIds)
{
    Scripted scripted;
    AMQP::Channel first(&scripted.connection);
    auto second = std::make_unique<AMQP::Channel>(&scripted.connection);
    EXPECT_EQ(first.id(), 1);
    EXPECT_EQ(second->id(), 2);
    // The broker's Channel.Close for channel 2 removes it; the id is not reused.
    scripted.feed(method(2, 20, 40, be16(0) + sstr("") + be16(0) + be16(0)));
    AMQP::Channel third(&scripted.connection);
    EXPECT_EQ(third.id(), 3);
}

TEST(ConnectionTest, ChannelLimit)
{
    ScriptedHandler handler;
    AMQP::Connection connection(&handler, AMQP::Login(), "/");
    // The first Tune value allows a single channel, which the object below occupies for the rest
    // of the test.
    std::string input = startFrame() + tuneFrame(1, 131072, 0) + openOkFrame();
    ExactBytes exact(input);
    connection.parse(exact.data(), exact.size());
    AMQP::Channel only(&connection);
    try {
        // The constructor reports failure by throwing, so the next line is reached only if the
        // limit was not enforced.
        AMQP::Channel more(&connection);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to open channel: max number of channels has been reached");
    }
    // The one slot is still taken, so the different message below shows that the connection's
    // state is checked before the channel limit.
    connection.close();
    try {
        AMQP::Channel late(&connection);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to open channel: connection is not active");
    }
}

} // namespace
