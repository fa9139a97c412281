// Hostile input to the connection's frame parser: a recorded broker session
// (RabbitMQ 3.10: handshake, confirms, a queue, a consumer, deliveries, a
// returned message, Basic.GetEmpty, a cancel and a channel error) plus a
// multi-frame delivery built with the library's own writers, fed through
// Connection::parse in random pieces the way the transport does, after frames
// were dropped, repeated, reordered, damaged inside a well-framed payload or
// damaged outright. The only acceptable outcomes are callbacks with parsed
// values or one connection error; a read past the received bytes, a crash,
// undefined behaviour or a peer-sized receive buffer is a fault.

#include "scripted.h"

#include "amqp/channel.h"
#include "amqp/contentframes.h"
#include "amqp/copiedbuffer.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace AmqpTest;

namespace {

// What a RabbitMQ 3.10 broker sent, one frame per entry, for the client
// operations of Session below.
const char* const recordedSession[][9] = {
    {"010000000001f0000a000a0009000001cb0c6361706162696c697469657346000000c7127075626c69736865725f636f6e6669726d737401",
     "1a65786368616e67655f65786368616e67655f62696e64696e677374010a62617369632e6e61636b740116636f6e73756d65725f63616e63",
     "656c5f6e6f74696679740112636f6e6e656374696f6e2e626c6f636b6564740113636f6e73756d65725f7072696f72697469657374011c61",
     "757468656e7469636174696f6e5f6661696c7572655f636c6f73657401107065725f636f6e73756d65725f716f7374010f6469726563745f",
     "7265706c795f746f74010c636c75737465725f6e616d65530000000972616262697440766d09636f707972696768745300000037436f7079",
     "72696768742028632920323030372d3230323220564d776172652c20496e632e206f722069747320616666696c69617465732e0b696e666f",
     "726d6174696f6e53000000394c6963656e73656420756e64657220746865204d504c20322e302e20576562736974653a2068747470733a2f",
     "2f7261626269746d712e636f6d08706c6174666f726d530000001145726c616e672f4f54502032352e322e330770726f6475637453000000",
     "085261626269744d510776657273696f6e5300000006332e31302e380000000e504c41494e20414d51504c41494e00000005656e5f5553ce"},
    {"0100000000000c000a001e07ff00020000003cce"},
    {"01000000000005000a002900ce"},
    {"010001000000080014000b00000000ce"},
    {"010001000000040055000bce"},
    {"0100010000002b0032000b1e616d712e67656e2d4469564a385745575378525a383163617358426943410000000000000000ce"},
    {"01000100000004003c000bce"},
    {"01000100000009003c00150463746167ce"},
    {"01000100000032003c003c0463746167000000000000000100001e616d712e67656e2d4469564a385745575378525a383163617358426943",
     "41ce"},
    {"020001000000c1003c00000000000000000023fff8106170706c69636174696f6e2f6a736f6e057574662d38000000560f782d7270632d65",
     "72726f72636f646549000001f403617272410000000c5300000002686962ff567401066e657374656446000000130164440200003039016c",
     "6c80000000000000000364626c643ff8000000000000020506636f72722d3112676c696d6d6572616e742e7265706c696573053630303030",
     "056d73672d31000000006553f1000372706305677565737407676c696d6d6572ce"},
    {"030001000000237b226d696d65223a7b227375626a656374223a226869227d2c2264617461223a7b7d7dce"},
    {"0100010000000d003c0050000000000000000100ce"},
    {"01000100000022003c00320138084e4f5f524f55544500116e6f2d737563682d71756575652d78797ace"},
    {"02000100000011003c000000000000000000030400026332ce"},
    {"03000100000003616263ce"},
    {"0100010000000d003c0050000000000000000200ce"},
    {"01000100000005003c004800ce"},
    {"01000100000009003c001f0463746167ce"},
    {"01000100000040001400280194354e4f545f464f554e44202d206e6f20717565756520276e6f2d737563682d71756575652d78797a272069",
     "6e2076686f737420272f270032000ace"},
    {"01000000000004000a0033ce"},
};

std::vector<std::string> recordedFrames()
{
    std::vector<std::string> frames;
    for (const auto& pieces : recordedSession) {
        std::string text;
        for (const char* piece : pieces) {
            if (piece != nullptr) text += piece;
        }
        frames.push_back(hex(text));
    }
    return frames;
}

std::string written(const AMQP::Frame& frame)
{
    AMQP::CopiedBuffer buffer(frame);
    return std::string(buffer.data(), buffer.size());
}

// A second delivery to the consumer, written with the library's own frame
// writers: a 10,000-byte body in three body frames, properties with headers.
std::vector<std::string> builtDelivery(const std::string& body)
{
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setCorrelationID("corr-2");
    AMQP::Table headers;
    headers["x-rpc-errorcode"] = int32_t(404);
    headers["note"] = "built";
    envelope.setHeaders(headers);
    return {method(1, 60, 60, sstr("ctag") + be64(2) + octet(1) + sstr("") + sstr("q")),
            written(AMQP::BasicHeaderFrame(1, envelope)),
            written(AMQP::BodyFrame(1, body.data(), 4000)),
            written(AMQP::BodyFrame(1, body.data() + 4000, 4000)),
            written(AMQP::BodyFrame(1, body.data() + 8000, 2000))};
}

// The recorded session with the built delivery, a heartbeat and a
// blocked/unblocked pair after the first delivery.
std::vector<std::string> sessionFrames(const std::string& body)
{
    auto frames = recordedFrames();
    auto extra = builtDelivery(body);
    extra.push_back(written(AMQP::HeartbeatFrame()));
    extra.push_back(method(0, 10, 60, sstr("low on memory")));
    extra.push_back(method(0, 10, 61));
    frames.insert(frames.begin() + 11, extra.begin(), extra.end());
    return frames;
}

// Deterministic mutations, byte-level and frame-level.
class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    uint32_t below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }

    std::string bytes(std::string data)
    {
        for (uint32_t count = 1 + below(3); count > 0; --count) {
            size_t size = data.size();
            switch (below(6)) {
            case 0: data.resize(below(size + 1)); break;
            case 1:
                if (size > 0) data[below(size)] ^= static_cast<char>(1u << below(8));
                break;
            case 2:
                if (size > 0) data[below(size)] = static_cast<char>(below(256));
                break;
            case 3: { // a 16, 32 or 64-bit number made extreme or a little larger
                static const unsigned widths[] = {2, 4, 8};
                unsigned width = widths[below(3)];
                if (size < width) break;
                size_t at = below(size - width + 1);
                uint32_t kind = below(3);
                uint8_t carry = static_cast<uint8_t>(1 + below(16));
                for (unsigned i = width; i > 0; --i) {
                    auto& byte = reinterpret_cast<unsigned char&>(data[at + i - 1]);
                    if (kind == 0) byte = 0xFF;
                    else if (kind == 1) byte = i == 1 ? 0x7F : 0xFF;
                    else {
                        unsigned sum = byte + carry;
                        byte = static_cast<unsigned char>(sum);
                        carry = static_cast<uint8_t>(sum >> 8);
                    }
                }
                break;
            }
            case 4: {
                std::string extra;
                for (uint32_t n = 1 + below(8); n > 0; --n) extra.push_back(static_cast<char>(below(256)));
                data.insert(below(size + 1), extra);
                break;
            }
            default:
                if (size > 0) data.erase(below(size), 1 + below(8));
                break;
            }
        }
        return data;
    }

    // One to three frame-level changes; the result is the byte stream.
    std::string stream(std::vector<std::string> frames, const std::vector<std::string>& pool)
    {
        for (uint32_t count = 1 + below(3); count > 0; --count) {
            size_t n = frames.size();
            if (n == 0) break;
            size_t at = below(n);
            switch (below(8)) {
            case 0: frames.erase(frames.begin() + static_cast<long>(at)); break;
            case 1: frames.insert(frames.begin() + static_cast<long>(below(n + 1)), frames[at]); break;
            case 2: std::swap(frames[at], frames[below(n)]); break;
            case 3:
            case 4: { // damage inside a payload whose frame stays well formed
                std::string& f = frames[at];
                if (f.size() < 8) break;
                std::string payload = bytes(f.substr(7, f.size() - 8));
                f = f.substr(0, 3) + be32(static_cast<uint32_t>(payload.size())) + payload + "\xCE";
                break;
            }
            case 5: frames[at] = bytes(frames[at]); break;
            case 6: frames.insert(frames.begin() + static_cast<long>(below(n + 1)), pool[below(pool.size())]); break;
            default: { // a frame from the pool next to a content frame, where a message is being assembled
                std::vector<size_t> content;
                for (size_t k = 0; k < n; ++k) {
                    if (!frames[k].empty() && (frames[k][0] == 2 || frames[k][0] == 3)) content.push_back(k);
                }
                if (content.empty()) break;
                size_t near = content[below(content.size())] + below(2);
                frames.insert(frames.begin() + static_cast<long>(near), pool[below(pool.size())]);
                break;
            }
            }
        }
        std::string result;
        for (const auto& f : frames) result += f;
        if (chance(8)) result = bytes(result);
        return result;
    }

private:
    std::mt19937 _random;
};

// The client side of the recorded session: a channel with publisher
// confirms, a server-named queue, a consumer, two publishes (one mandatory
// and unroutable), a get, a cancel and a passive declaration that fails.
// Every callback reads all the bytes and values it is given.
// A handler that also runs a hook on the events a transport's owner reacts to.
struct HookedHandler : ScriptedHandler {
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
    std::string pending;
    // Callbacks to go before one of the objects below is destroyed from
    // inside a callback (-1: never), and which: 0 the confirm wrapper, 1 the
    // channel, 2 the connection. The owners of this library do all three.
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

    Session()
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
                              message.correlationID() + ":" + std::to_string(message.bodySize()) + ":" +
                              std::string(message.body(), std::min<uint64_t>(message.bodySize(), 12)));
                if (channel) channel->ack(tag);
                event();
            })
            .onCancelled([this](const std::string& tag) { log.push_back("cancelled by broker:" + tag); });
        channel->recall().onReturned([this](const AMQP::Message& message, int16_t code, const std::string& text) {
            read(message);
            log.push_back("returned:" + std::to_string(code) + ":" + text + ":" +
                          std::string(message.body(), message.bodySize()));
            event();
        });
        static const std::string body = R"({"mime":{"subject":"hi"},"data":{}})";
        reliable->publish("", "q", AMQP::Envelope(body)).onAck([this] {
            log.push_back("ack:1");
            event();
        });
        reliable->publish("", "no-such-queue-xyz", AMQP::Envelope("abc", 3), AMQP::mandatory).onAck([this] {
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
        channel->declareQueue("no-such-queue-xyz", AMQP::passive, AMQP::Table())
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

    // Hands `bytes` to the parser in pieces as a transport would: what was
    // not consumed stays in front of the next piece.
    void feed(const std::string& bytes, Mutator& mutator)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            size_t piece = mutator.chance(3) ? bytes.size() - at : 1 + mutator.below(300);
            piece = std::min(piece, bytes.size() - at);
            pending.append(bytes, at, piece);
            at += piece;
            ExactBytes exact(pending);
            uint64_t consumed = connection->parse(exact.data(), exact.size());
            // The connection may be gone: its owner destroyed it in a callback.
            if (!connection) return;
            ASSERT_LE(consumed, pending.size());
            pending.erase(0, consumed);
            // The receive buffer a transport grows to this size stays bounded
            // by the frame size, whatever the peer announces.
            ASSERT_LE(connection->expected(), std::max<uint32_t>(7, connection->maxFrame()));
        }
    }

};

const std::string multiFrameBody = [] {
    std::string body(10000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}();

TEST(FrameRobustnessTest, RecordedSessionParses)
{
    Mutator mutator(1);
    Session session;
    std::string stream;
    for (const auto& f : sessionFrames(multiFrameBody)) stream += f;
    session.feed(stream, mutator);
    EXPECT_TRUE(session.pending.empty());
    EXPECT_EQ(session.log, (std::vector<std::string>{
                               "queue:amq.gen-DiVJ8WEWSxRZ81casXBiCA:0:0",
                               "qos",
                               "consuming:ctag",
                               "message:1:corr-1:35:{\"mime\":{\"su",
                               "message:2:again:corr-2:10000:abcdefghijkl",
                               "ack:1",
                               "returned:312:NO_ROUTE:abc",
                               "ack:2",
                               "count:0",
                               "empty",
                               "cancelled:ctag",
                               "declare failed:NOT_FOUND - no queue 'no-such-queue-xyz' in vhost '/'",
                               "channel error:NOT_FOUND - no queue 'no-such-queue-xyz' in vhost '/'",
                           }));
    EXPECT_EQ(session.handler.events,
              (std::vector<std::string>{"properties", "negotiate", "ready", "heartbeat", "blocked:low on memory",
                                        "unblocked", "closed"}));
}

// Four seeds of 500 cases each, so that every test case stays short.
class MutatedSessions : public testing::TestWithParam<uint32_t> {};

TEST_P(MutatedSessions, ParseOrFail)
{
    const auto frames = sessionFrames(multiFrameBody);
    // Frames that may turn up anywhere: content without its method, a
    // second content header, a body frame, heartbeats, a broker close.
    AMQP::Envelope small("xy", 2);
    const std::vector<std::string> pool = {
        written(AMQP::BasicHeaderFrame(1, small)),
        written(AMQP::BasicHeaderFrame(1, AMQP::Envelope(multiFrameBody.data(), 5000))),
        written(AMQP::BasicHeaderFrame(1, AMQP::Envelope(multiFrameBody.data(), 20000))),
        written(AMQP::BodyFrame(1, multiFrameBody.data(), 100)),
        written(AMQP::HeartbeatFrame()),
        method(1, 60, 60, sstr("ctag") + be64(9) + octet(0) + sstr("") + sstr("q")),
        method(1, 60, 71, be64(3) + octet(0) + sstr("") + sstr("q") + be32(0)),
        method(1, 60, 50, be16(312) + sstr("NO_ROUTE") + sstr("") + sstr("q")),
        method(1, 60, 120, be64(2) + octet(1)),
        method(1, 60, 30, sstr("ctag") + octet(0)),
        method(1, 20, 20, octet(0)),
        method(0, 10, 50, be16(320) + sstr("CONNECTION_FORCED") + be16(0) + be16(0)),
    };
    Mutator mutator(GetParam());
    for (int i = 0; i < 500; ++i) {
        std::string stream = mutator.stream(frames, pool);
        SCOPED_TRACE("case " + std::to_string(i));
        Session session;
        if (mutator.chance(3)) {
            session.countdown = static_cast<int>(mutator.below(12));
            session.victim = static_cast<int>(mutator.below(3));
        }
        session.feed(stream, mutator);
        if (HasFatalFailure()) return;
        // A connection that failed or closed reads nothing more. (After the
        // broker's own Connection.Close it keeps reading until its transport
        // closes the socket, so that is not checked here.)
        if (session.connection && session.connection->state() == 4) {
            ExactBytes more(frames.back());
            ASSERT_EQ(session.connection->parse(more.data(), more.size()), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameRobustnessTest, MutatedSessions, testing::Values(20240611u, 2u, 3u, 4u));

// Streams that once broke the parser, each with what must happen instead.
struct RegressionCase {
    const char* name;
    std::vector<std::string> frames; // after the handshake, on a consuming channel 1
    const char* error;               // the connection error, or nullptr for none
};

TEST(FrameRobustnessTest, Regressions)
{
    const std::string deliver = method(1, 60, 60, sstr("ctag") + be64(1) + octet(0) + sstr("") + sstr("q"));
    auto header = [](uint64_t size) { return frame(2, 1, be16(60) + be16(0) + be64(size) + be16(0)); };
    const RegressionCase cases[] = {
        // A second content header that announces a larger body while a body
        // spread over several frames is being assembled: the body block was
        // sized by the first header, and the next body frame was copied past
        // its end.
        {"larger second header",
         {deliver, header(10), frame(3, 1, "012345"), header(100), frame(3, 1, std::string(50, 'x'))},
         "unexpected content header"},
        {"second header, same size", {deliver, header(10), frame(3, 1, "012345"), header(10), frame(3, 1, "6789")},
         "unexpected content header"},
        {"header after a whole body", {deliver, header(2), frame(3, 1, "ab"), header(2)}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted scripted;
        AMQP::Channel channel(&scripted.connection);
        scripted.feed(method(1, 20, 11, lstr("")));
        std::vector<std::string> bodies;
        channel.consume("q", "ctag", 0, AMQP::Table()).onReceived([&](const AMQP::Message& message, uint64_t, bool) {
            bodies.emplace_back(message.body(), message.bodySize());
        });
        scripted.feed(method(1, 60, 21, sstr("ctag")));
        for (const auto& f : c.frames) scripted.feed(f);
        if (c.error == nullptr) {
            EXPECT_TRUE(scripted.handler.events.empty()) << testing::PrintToString(scripted.handler.events);
        } else {
            EXPECT_EQ(scripted.handler.events, std::vector<std::string>{std::string("error:") + c.error});
        }
    }
}

} // namespace
