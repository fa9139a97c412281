// Frames: the exact bytes of what the client sends, decoding of what the
// broker sends, and malformed frames.

#include "helpers.h"

#include "amqp/basicframes.h"
#include "amqp/channelframes.h"
#include "amqp/confirmframes.h"
#include "amqp/connectionframes.h"
#include "amqp/contentframes.h"
#include "amqp/copiedbuffer.h"
#include "amqp/envelope.h"
#include "amqp/exception.h"
#include "amqp/exchangeframes.h"
#include "amqp/message.h"
#include "amqp/queueframes.h"
#include "amqp/receivedframe.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace AMQP;
using namespace AmqpTest;

namespace {

// Serialises a frame through CopiedBuffer and returns the raw bytes for comparison. It also
// checks, for each frame passed in, that the announced size and the number of bytes written agree.
std::string wire(const Frame& frame)
{
    CopiedBuffer buffer(frame);
    // A non-fatal check, because ASSERT macros need a function that returns void.
    EXPECT_EQ(buffer.size(), frame.totalSize());
    // The length is passed explicitly because frames contain zero bytes, which would cut a string
    // built from the pointer alone.
    return std::string(buffer.data(), buffer.size());
}

struct SentCase {
    const char* name;
    std::string bytes;     // what the library writes
    const char* expected;  // hand-derived
    bool synchronous;
};

// Each frame is laid out as type (1 byte), channel (2), payload size (4), payload and the end
// octet CE. An ack has a payload of 2 + 2 + 8 + 1 = 13 bytes, hence 0000000D; a heartbeat has none
// and takes 1 + 2 + 4 + 0 + 1 = 8 bytes in all.
TEST(FrameTest, SentFramesHaveExactBytes)
{
    // The header frame takes its body size field from this envelope's 5 bytes; the text itself
    // travels only in the body frame.
    Envelope envelope("hello", 5);
    envelope.setCorrelationID("abc");
    // Booleans share one octet, lowest bit first: nack with multiple and requeue gives 1 + 2 = 03,
    // and consume with the second and third flags set gives 2 + 4 = 06. All wire() calls run while
    // this array is built, before the loop starts.
    const SentCase cases[] = {
        {"protocol header", wire(ProtocolHeaderFrame()), "41 4D 51 50 00 00 09 01", false},
        {"heartbeat", wire(HeartbeatFrame()), "08 0000 00000000 CE", false},
        // exchange "" and routing key "q": 4 + 0 + 1 + 5 = 10
        {"publish", wire(BasicPublishFrame(1, "", "q", false, false)),
         "01 0001 0000000A 003C 0028 0000 00 0171 00 CE", false},
        {"publish mandatory", wire(BasicPublishFrame(1, "x", "", true, false)),
         "01 0001 0000000A 003C 0028 0000 0178 00 01 CE", false},
        // class 60, weight 0, body size 5, properties: flags 04 00, "abc" -> 2+2+8+6 = 18
        {"content header", wire(BasicHeaderFrame(1, envelope)),
         "02 0001 00000012 003C 0000 0000000000000005 04 00 03 616263 CE", false},
        {"body", wire(BodyFrame(1, "hello", 5)), "03 0001 00000005 68656C6C6F CE", false},
        {"ack", wire(BasicAckFrame(1, 5, false)), "01 0001 0000000D 003C 0050 0000000000000005 00 CE", false},
        {"ack multiple", wire(BasicAckFrame(1, 5, true)), "01 0001 0000000D 003C 0050 0000000000000005 01 CE", false},
        {"nack", wire(BasicNackFrame(1, 7, true, true)), "01 0001 0000000D 003C 0078 0000000000000007 03 CE", false},
        {"reject", wire(BasicRejectFrame(1, 7, true)), "01 0001 0000000D 003C 005A 0000000000000007 01 CE", false},
        // queue "q", empty tag, no flags: 4 + 1 + 0 + 4 + 5 = 14
        {"consume", wire(BasicConsumeFrame(1, "q", "", false, false, false, false, Table())),
         "01 0001 0000000E 003C 0014 0000 0171 00 00 00000000 CE", true},
        {"consume noack exclusive", wire(BasicConsumeFrame(1, "q", "", false, true, true, false, Table())),
         "01 0001 0000000E 003C 0014 0000 0171 00 06 00000000 CE", true},
        {"cancel", wire(BasicCancelFrame(1, "t", false)), "01 0001 00000007 003C 001E 0174 00 CE", true},
        {"qos", wire(BasicQosFrame(1, 100, false)), "01 0001 0000000B 003C 000A 00000000 0064 00 CE", true},
        // server-named queue, passive + durable: 4 + 0 + 4 + 4 = 12
        {"declare queue", wire(QueueDeclareFrame(1, "", true, true, false, false, false, Table())),
         "01 0001 0000000C 0032 000A 0000 00 03 00000000 CE", true},
        {"declare exclusive", wire(QueueDeclareFrame(1, "", false, false, true, false, false, Table())),
         "01 0001 0000000C 0032 000A 0000 00 04 00000000 CE", true},
        // queue q, exchange x, key k: 4 + 3 + 4 + 6 = 17
        {"bind queue", wire(QueueBindFrame(1, "q", "x", "k", false, Table())),
         "01 0001 00000011 0032 0014 0000 0171 0178 016B 00 00000000 CE", true},
        {"confirm select", wire(ConfirmSelectFrame(1, false)), "01 0001 00000005 0055 000A 00 CE", true},
        {"channel open", wire(ChannelOpenFrame(1)), "01 0001 00000005 0014 000A 00 CE", true},
        {"channel close", wire(ChannelCloseFrame(1)), "01 0001 0000000B 0014 0028 0000 00 0000 0000 CE", true},
        {"flow ok", wire(ChannelFlowOKFrame(3, true)), "01 0003 00000005 0014 0015 01 CE", false},
        {"declare exchange nowait internal",
         wire(ExchangeDeclareFrame(1, "e", "topic", false, false, false, true, true, Table())),
         "01 0001 00000013 0028 000A 0000 0165 05746F706963 18 00000000 CE", false},
        {"connection close", wire(ConnectionCloseFrame(0, 0, "shutdown")),
         "01 0000 00000013 000A 0032 0000 08 73687574646F776E 0000 0000 CE", true},
        {"tune ok", wire(ConnectionTuneOKFrame(0, 2047, 131072, 60)),
         "01 0000 0000000C 000A 001F 07FF 00020000 003C CE", true},
        {"open", wire(ConnectionOpenFrame(0, "/")), "01 0000 00000008 000A 0028 012F 00 00 CE", true},
        {"commit", wire(TransactionCommitFrame(1)), "01 0001 00000004 005A 0014 CE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text is parsed and printed again so that its grouping does not matter:
        // "0000000A" and "00 00 00 0A" compare equal.
        EXPECT_EQ(toHex(c.bytes), toHex(hex(c.expected)));
    }
    // Whether a declaration waits for a reply depends on its arguments: here the last flag is off,
    // while the exchange declaration below sets it and so is not synchronous.
    EXPECT_TRUE(QueueDeclareFrame(1, "", false, false, false, false, false, Table()).synchronous());
    EXPECT_FALSE(ExchangeDeclareFrame(1, "e", "", false, false, false, false, true, Table()).synchronous());
    EXPECT_FALSE(BasicPublishFrame(1, "", "", false, false).synchronous());
    EXPECT_FALSE(BasicAckFrame(1, 1, false).synchronous());
    EXPECT_TRUE(ConnectionCloseFrame(0, 0, "").partOfShutdown());
    EXPECT_TRUE(ConnectionStartOKFrame(0, Table(), "PLAIN", "", "en_US").partOfHandshake());
}

// A frame that writes more than it announces.
class LyingFrame : public Frame {
public:
    // Announces 4 bytes while fill() writes a 64-bit integer, which is 8, so a buffer sized from
    // this value is too small by half.
    uint64_t totalSize() const override { return 4; }
    void fill(OutBuffer& buffer) const override { buffer.add(uint64_t(0)); }
};

// CopiedBuffer allocates from totalSize() but is filled by fill(), so the two can disagree. The
// overrun has to end in an exception, not in a write beyond the block.
TEST(FrameTest, CopiedBufferNeverWritesPastItsBlock)
{
    // Braces are needed: with parentheses the statement would declare a function named buffer and
    // construct nothing, so nothing could throw.
    EXPECT_THROW(CopiedBuffer buffer{LyingFrame()}, AMQP::Exception);
    CopiedBuffer moved{HeartbeatFrame()};
    CopiedBuffer target(std::move(moved));
    // A moved-from buffer must report size 0, so that nobody takes it to still hold the 8
    // heartbeat bytes now owned by target.
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_EQ(target.size(), 8u);
}

// The exception must come from the frame's constructor, as nothing is serialised here. Routing
// key, queue name and consumer tag are each tried, since every one is written as a short string.
TEST(FrameTest, OverlongStringsAreRefusedBeforeAFrameExists)
{
    // A short string carries its length in one octet, so 255 is the limit; 256 would wrap to a
    // length of 0 and the text after it would be read as other fields.
    std::string longName(256, 'q');
    EXPECT_THROW(BasicPublishFrame(1, "", longName, false, false), AMQP::Exception);
    EXPECT_THROW(QueueDeclareFrame(1, longName, false, false, false, false, false, Table()), AMQP::Exception);
    EXPECT_THROW(BasicConsumeFrame(1, "q", longName, false, false, false, false, Table()), AMQP::Exception);
    // The longest permitted name, which guards against a check that is off by one.
    EXPECT_NO_THROW(BasicPublishFrame(1, "", std::string(255, 'q'), false, false));
}

// Reads the header and the class and method ids, as the dispatcher does.
struct Received {
    // `ids`: how many 16-bit ids precede the arguments (2 for methods, 1 for content headers).
    explicit Received(const std::string& bytes, int ids = 2)
        : exact(bytes), buffer(exact.data(), exact.size()), frame(buffer, 0)
    {
        // EXPECT only records the failure, and ASSERT cannot be used in a constructor, so the loop
        // tests complete() again before it reads any id.
        EXPECT_TRUE(frame.complete());
        for (int i = 0; i < ids && frame.complete(); ++i) frame.nextUint16();
    }
    // The order of these three members matters: they are initialised as declared, buffer points
    // into the block held by exact, and frame is built on buffer. Reordering them would use a
    // member before it is constructed.
    ExactBytes exact;
    ByteBuffer buffer;
    ReceivedFrame frame;
};

// Each block builds the frame with the independent helpers, skips the ids through Received and
// lets the frame class read the arguments. Those are read in wire order from one shared position,
// so a field of the wrong width or in the wrong place spoils the values after it.
TEST(FrameTest, DecodesWhatTheBrokerSends)
{
    {
        // All 32 bits are set in the message count to show that it is read as unsigned: a signed
        // value would come out as -1.
        Received r(method(1, 50, 11, sstr("amq.gen-1") + be32(0xFFFFFFFF) + be32(2)));
        QueueDeclareOKFrame f(r.frame);
        EXPECT_EQ(f.name(), "amq.gen-1");
        EXPECT_EQ(f.messageCount(), 4294967295u);
        EXPECT_EQ(f.consumerCount(), 2u);
        EXPECT_EQ(f.channel(), 1);
    }
    {
        // Every argument has its own value, so that two swapped fields, such as exchange and
        // routing key, cannot go unnoticed.
        Received r(method(2, 60, 60, sstr("ctag") + be64(42) + octet(1) + sstr("ex") + sstr("rk")));
        BasicDeliverFrame f(r.frame);
        EXPECT_EQ(f.consumerTag(), "ctag");
        EXPECT_EQ(f.deliveryTag(), 42u);
        EXPECT_TRUE(f.redelivered());
        EXPECT_EQ(f.exchange(), "ex");
        EXPECT_EQ(f.routingKey(), "rk");
    }
    {
        // The empty exchange still takes one length octet; skipping it would shift the routing key
        // and the count.
        Received r(method(1, 60, 71, be64(9) + octet(0) + sstr("") + sstr("q") + be32(3)));
        BasicGetOKFrame f(r.frame);
        EXPECT_EQ(f.deliveryTag(), 9u);
        EXPECT_FALSE(f.redelivered());
        EXPECT_EQ(f.routingKey(), "q");
        EXPECT_EQ(f.messageCount(), 3u);
    }
    {
        Received r(method(1, 60, 50, be16(312) + sstr("NO_ROUTE") + sstr("x") + sstr("k")));
        BasicReturnFrame f(r.frame);
        EXPECT_EQ(f.replyCode(), 312);
        EXPECT_EQ(f.replyText(), "NO_ROUTE");
        EXPECT_EQ(f.exchange(), "x");
        EXPECT_EQ(f.routingKey(), "k");
    }
    {
        // This class is used in both directions: built from values it is sent, built from a
        // received frame it decodes the broker's acknowledgement.
        Received r(method(1, 60, 80, be64(3) + octet(1)));
        BasicAckFrame f(r.frame);
        EXPECT_EQ(f.deliveryTag(), 3u);
        EXPECT_TRUE(f.multiple());
    }
    {
        // Octet 2 sets only the second bit, so requeue is true and multiple false. The value 3
        // would not show which bit belongs to which flag.
        Received r(method(1, 60, 120, be64(4) + octet(2)));
        BasicNackFrame f(r.frame);
        EXPECT_EQ(f.deliveryTag(), 4u);
        EXPECT_FALSE(f.multiple());
        EXPECT_TRUE(f.requeue());
    }
    {
        Received r(method(1, 60, 21, sstr("amq.ctag-x")));
        BasicConsumeOKFrame f(r.frame);
        EXPECT_EQ(f.consumerTag(), "amq.ctag-x");
    }
    {
        Received r(method(1, 60, 30, sstr("t") + octet(1)));
        BasicCancelFrame f(r.frame);
        EXPECT_EQ(f.consumerTag(), "t");
        EXPECT_TRUE(f.noWait());
    }
    {
        Received r(method(1, 50, 41, be32(17)));
        QueueDeleteOKFrame f(r.frame);
        EXPECT_EQ(f.messageCount(), 17u);
    }
    {
        // The two numbers after the text are the class and method that caused the close, here 60
        // and 40.
        Received r(method(1, 20, 40, be16(404) + sstr("NOT_FOUND - no exchange") + be16(60) + be16(40)));
        ChannelCloseFrame f(r.frame);
        EXPECT_EQ(f.code(), 404);
        EXPECT_EQ(f.text(), "NOT_FOUND - no exchange");
    }
    {
        // The widths differ, 16, 32 and 16 bits, and 131072 does not fit in 16 bits, so a frame
        // maximum read too narrowly would show.
        Received r(method(0, 10, 30, be16(2047) + be32(131072) + be16(60)));
        ConnectionTuneFrame f(r.frame);
        EXPECT_EQ(f.channelMax(), 2047);
        EXPECT_EQ(f.frameMax(), 131072u);
        EXPECT_EQ(f.heartbeat(), 60);
    }
    {
        // Mechanisms and locales are long strings with a 32-bit length, unlike the names in the
        // blocks above, and the empty table before them is just its four-byte length of zero.
        Received r(method(0, 10, 10, octet(0) + octet(9) + emptyTable + lstr("PLAIN AMQPLAIN") + lstr("en_US")));
        ConnectionStartFrame f(r.frame);
        EXPECT_EQ(f.minor(), 9);
        EXPECT_EQ(f.mechanisms(), "PLAIN AMQPLAIN");
        EXPECT_EQ(f.locales(), "en_US");
    }
    {
        Received r(method(0, 10, 60, sstr("low on memory")));
        ConnectionBlockFrame f(r.frame);
        EXPECT_EQ(f.reason(), "low on memory");
    }
    {
        // content header: class 60, weight, body size 10, content type and timestamp
        Received r(frame(2, 1, be16(60) + be16(0) + be64(10) + octet(0x80) + octet(0x40) + sstr("text/plain") +
                                   be64(1700000000)),
                   1);
        // Only the class id was skipped, because a content header has no method id; the frame
        // itself reads on from the weight field.
        BasicHeaderFrame f(r.frame);
        EXPECT_EQ(f.bodySize(), 10u);
        EXPECT_TRUE(f.metaData().hasContentType());
        EXPECT_EQ(f.metaData().contentType(), "text/plain");
        EXPECT_TRUE(f.metaData().hasTimestamp());
        EXPECT_EQ(f.metaData().timestamp(), 1700000000u);
        // The flag octets 0x80 and 0x40 announce content type and timestamp only. A property whose
        // flag is clear takes no bytes and must be reported as absent.
        EXPECT_FALSE(f.metaData().hasHeaders());
    }
}

struct MalformedCase {
    const char* name;
    std::string bytes;
    // The largest whole frame accepted, counting header and end octet; 0 means no limit.
    uint32_t max;
    const char* error;
};

// A bad frame may be refused while it is being read or only when it is dispatched, so both steps
// run in one try block. The exact message is compared, which shows that the intended check fired
// and not another one.
TEST(FrameTest, MalformedFramesAreProtocolErrors)
{
    // A valid frame placed behind a short one. Without it an overread would leave the memory
    // block; with it the bytes are there to be misread, so only a check against the payload's own
    // end can refuse them.
    const std::string afterwards = method(1, 60, 80, be64(1) + octet(0));
    // The limit covers the whole frame: 7 + 4089 + 1 = 4097 is one over 4096. A protocol header
    // read as a frame has type 41, channel 4D51 and size 50000009, so it fails on its size before
    // its type is looked at.
    const MalformedCase cases[] = {
        {"payload above maximum", octet(1) + be16(0) + be32(4089), 4096, "frame size exceeded"},
        // a broker that answers with its own protocol header
        {"protocol header", std::string("AMQP\0\0\x09\x01", 8), 4096, "frame size exceeded"},
        {"end marker", octet(8) + be16(0) + be32(0) + octet(0), 0, "invalid end of frame marker"},
        {"frame type", frame(5, 0, ""), 0, "unrecognized frame type 5"},
        {"method class", method(0, 70, 10), 0, "unrecognized method frame class 70"},
        {"exchange method", method(1, 40, 50), 0, "unrecognized exchange frame method 50"},
        {"connection method", method(0, 10, 70), 0, "unrecognized connection frame method 70"},
        {"header class", frame(2, 1, be16(50) + be16(0) + be64(0) + be16(0)), 0, "unrecognized header frame class 50"},
        {"channel open from broker", method(1, 20, 10, sstr("")), 0, "unimplemented frame type 1 class 20 method 10"},
        {"secure", method(0, 10, 20, lstr("x")), 0, "unimplemented frame type 1 class 10 method 20"},
        // Queue.DeclareOk whose counts are missing: the next frame's bytes must
        // not be read as its arguments.
        {"arguments past payload", method(1, 50, 11, sstr("q")) + afterwards, 0, "frame out of range"},
        // a string whose length runs past the payload into the end octet
        {"string into end octet", method(1, 60, 21, octet(5) + "ab") + afterwards, 0, "frame out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBytes exact(c.bytes);
        ByteBuffer buffer(exact.data(), exact.size());
        try {
            ReceivedFrame frame(buffer, c.max);
            // A frame refused for its size never gets here: the first two cases hold no complete
            // frame, so their exception has to come earlier.
            ASSERT_TRUE(frame.complete());
            // Every case must have thrown by the end of this call, so there is no handler for a
            // decoded frame to reach.
            frame.process(nullptr);
            // Without this line a malformed frame that was accepted would let the test pass.
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolException& e) {
            // Exceptions of other types are not caught here; they leave the loop and fail the
            // test.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Data arrives from a socket in arbitrary pieces, so too few bytes are a normal state and not an
// error: the constructor must return and let header() and complete() say how much is there.
TEST(FrameTest, IncompleteFrames)
{
    // 1 + 2 + 2 + 1 = 6 bytes, one short of the 7-byte header, so the size field is cut off and
    // must not be judged against the limit.
    std::string six = octet(1) + be16(0) + be16(0) + octet(0);
    ExactBytes sixBytes(six);
    ByteBuffer sixBuffer(sixBytes.data(), sixBytes.size());
    ReceivedFrame none(sixBuffer, 4096);
    EXPECT_FALSE(none.header());
    EXPECT_FALSE(none.complete());

    // header of a 100-byte payload, nothing else; and a bad end marker not yet present
    std::string seven = octet(1) + be16(0) + be32(100);
    ExactBytes sevenBytes(seven);
    ByteBuffer sevenBuffer(sevenBytes.data(), sevenBytes.size());
    ReceivedFrame partial(sevenBuffer, 0);
    EXPECT_TRUE(partial.header());
    EXPECT_FALSE(partial.complete());
    // The full length is known from the header alone: 7 + 100 + 1 = 108 bytes.
    EXPECT_EQ(partial.totalSize(), 108u);

    // 7 + 4088 + 1 = 4096, exactly the limit; one byte more is refused in the malformed cases
    // above.
    std::string fits = octet(3) + be16(1) + be32(4088);
    ExactBytes fitsBytes(fits);
    ByteBuffer fitsBuffer(fitsBytes.data(), fitsBytes.size());
    EXPECT_NO_THROW(ReceivedFrame(fitsBuffer, 4096));
}

// A property list is two flag octets followed by the values of the properties whose flags are set.
// size() has to predict what fill() writes, because the header frame's payload size depends on it.
TEST(MetaDataTest, EncodesPropertyLists)
{
    Envelope none("", 0);
    StringBuffer empty;
    none.fill(empty);
    EXPECT_EQ(toHex(empty.bytes), "00 00");
    // With no property set the flag octets are still written.
    EXPECT_EQ(none.size(), 2u);

    Envelope one("", 0);
    one.setCorrelationID("abc");
    StringBuffer correlation;
    one.fill(correlation);
    EXPECT_EQ(toHex(correlation.bytes), toHex(hex("04 00 03 61 62 63")));
    // Two flag octets, one length octet and three characters make 6.
    EXPECT_EQ(one.size(), 6u);

    Envelope all("", 0);
    Table headers;
    // The cast selects the 32-bit integer field, written with the type octet 49 ('I') and the
    // value 000001F4, which is 500.
    headers["x-rpc-errorcode"] = int32_t(500);
    all.setHeaders(headers);
    // Reply-to is set before the delivery mode but written after it: the wire order is fixed and
    // does not follow the order of the calls. The table length 00000015 is 1 + 15 + 1 + 4 = 21,
    // for name length, name, type and value.
    all.setReplyTo("r");
    all.setDeliveryMode(2);
    all.setTimestamp(1);
    all.setAppID("a");
    StringBuffer several;
    all.fill(several);
    // flags 0x20|0x10|0x02 = 0x32 and 0x40|0x08 = 0x48; then headers, mode, reply-to, timestamp, app-id
    EXPECT_EQ(toHex(several.bytes),
              toHex(hex("32 48 00000015 0F 782D7270632D6572726F72636F6465 49 000001F4 02 0172 0000000000000001 0161")));

    ExactBytes exact(several.bytes);
    ByteBuffer buffer(exact.data(), exact.size());
    InBuffer in(buffer);
    MetaData decoded(in);
    // The decoder must use up the encoder's output exactly; a remainder would mean that the two
    // disagree about some property's width.
    EXPECT_EQ(in.consumed(), exact.size());
    EXPECT_TRUE(decoded.hasReplyTo());
    EXPECT_EQ(decoded.replyTo(), "r");
    EXPECT_FALSE(decoded.hasCorrelationID());
    EXPECT_EQ(static_cast<int32_t>(decoded.headers().get("x-rpc-errorcode")), 500);
    EXPECT_EQ(decoded.deliveryMode(), 2);
    EXPECT_EQ(decoded.appID(), "a");

    // The setter refuses the value at once, so an envelope never holds a string that its one-octet
    // length cannot express.
    EXPECT_THROW(one.setCorrelationID(std::string(256, 'c')), AMQP::Exception);
}

// Moving properties takes their strings and headers table over: the very
// same field objects and string bytes, where a copy clones every field and
// string. Both property types, by construction and by assignment.
TEST(MetaDataTest, MovingTakesThePropertiesOver)
{
    const std::string note(40, 'n');          // longer than a string holds inline
    const std::string correlation(40, 'c');
    struct Case {
        const char* name;
        // Returning the base type lets one loop check both classes. An Envelope is then deleted
        // through a MetaData pointer, which requires a virtual destructor in MetaData.
        std::function<std::unique_ptr<MetaData>(Envelope& from)> move;
    };
    const Case cases[] = {
        {"MetaData construction",
         [](Envelope& from) { return std::make_unique<MetaData>(std::move(static_cast<MetaData&>(from))); }},
        {"MetaData assignment",
         [](Envelope& from) {
             // The target exists before the move, so the next line runs the assignment operator
             // and not the constructor.
             auto to = std::make_unique<MetaData>();
             *to = std::move(static_cast<MetaData&>(from));
             return to;
         }},
        {"Envelope construction", [](Envelope& from) { return std::make_unique<Envelope>(std::move(from)); }},
        {"Envelope assignment",
         [](Envelope& from) {
             auto to = std::make_unique<Envelope>("", 0);
             *to = std::move(from);
             return std::unique_ptr<MetaData>(std::move(to));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope from("", 0);
        Table headers;
        headers["note"] = note;
        from.setHeaders(headers);
        from.setCorrelationID(correlation);
        // Both addresses are taken before the move, while from still owns the data, and are later
        // only compared.
        const Field* field = &from.headers().get("note");
        const char* text = from.correlationID().data();

        std::unique_ptr<MetaData> to = c.move(from);
        ASSERT_TRUE(to->hasHeaders());
        EXPECT_EQ(static_cast<const std::string&>(to->headers().get("note")), note);
        EXPECT_EQ(to->correlationID(), correlation);
        // Equal values would also result from a copy; the same address shows that the field object
        // itself changed owner.
        EXPECT_EQ(&to->headers().get("note"), field);
        // This holds only for text kept on the heap: a short string stored inline has its
        // characters copied even by a move.
        EXPECT_EQ(to->correlationID().data(), text);
    }
}

// append() returns true once the size announced by setBodySize() has been reached, which tells the
// caller that the message is whole.
TEST(MessageTest, AssemblesBodies)
{
    const char body[] = "0123456789";
    Message whole("ex", "rk");
    whole.setBodySize(10);
    EXPECT_TRUE(whole.append(body, 10));
    // Two char pointers are compared by address here, not by content. As the message refers to the
    // caller's bytes, they must outlive its use.
    EXPECT_EQ(whole.body(), body);   // one piece: referred to, not copied

    Message pieces("ex", "rk");
    pieces.setBodySize(10);
    EXPECT_FALSE(pieces.append(body, 6));
    // With 6 of 10 bytes present the message has to collect them in storage of its own, since the
    // next piece may lie elsewhere.
    EXPECT_NE(pieces.body(), body);
    EXPECT_TRUE(pieces.append(body + 6, 4));
    EXPECT_EQ(std::string(pieces.body(), pieces.bodySize()), "0123456789");

    Message extra("", "");
    extra.setBodySize(4);
    // 2 of the 4 announced bytes have arrived; of the next 8 only 2 are taken, which leaves
    // "0123".
    EXPECT_FALSE(extra.append(body, 2));
    EXPECT_TRUE(extra.append(body + 2, 8));   // bytes past the announced size are dropped
    EXPECT_EQ(std::string(extra.body(), extra.bodySize()), "0123");

    Message empty("", "");
    // Without an announced size or any data the body is a null pointer, so callers must go by
    // bodySize() before they read it.
    EXPECT_EQ(empty.body(), nullptr);
    EXPECT_EQ(empty.bodySize(), 0u);
}

} // namespace
