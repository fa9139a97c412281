// Decodes the content header of a delivery whose properties are all present,
// with a headers table that holds a value of every field type: the frame on
// its own, and a whole delivery (Basic.Deliver and that header, no body)
// parsed by a connection into the message a consumer receives, as a channel
// does with each delivery. Reports decodes per second; no broker is needed.

#include "amqp/array.h"
#include "amqp/booleanset.h"
#include "amqp/buffer.h"
#include "amqp/channel.h"
#include "amqp/connection.h"
#include "amqp/connectionhandler.h"
#include "amqp/contentframes.h"
#include "amqp/copiedbuffer.h"
#include "amqp/decimalfield.h"
#include "amqp/envelope.h"
#include "amqp/login.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/voidfield.h"

#include "scripted.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using AmqpTest::be32;
using AmqpTest::method;
using AmqpTest::sstr;

// A header table of every field type the decoder reads, nested ones included.
AMQP::Table everyType()
{
    AMQP::Array array;
    array.push_back(AMQP::Int32Field(7));
    array.push_back(AMQP::LongString("element"));
    AMQP::Table nested;
    nested.set("depth", AMQP::UInt8Field(2));
    nested.set("name", AMQP::LongString("inner"));
    AMQP::Table table;
    table.set("boolean", AMQP::BooleanSet(true, false, true));
    table.set("int8", AMQP::Int8Field(-8));
    table.set("uint8", AMQP::UInt8Field(8));
    table.set("short", AMQP::ShortIntField(-16));
    table.set("int16", AMQP::Int16Field(-16));
    table.set("uint16", AMQP::UInt16Field(16));
    table.set("int32", AMQP::Int32Field(-32));
    table.set("uint32", AMQP::UInt32Field(32));
    table.set("longlong", AMQP::LongLongField(-64));
    table.set("int64", AMQP::Int64Field(-64));
    table.set("timestamp", AMQP::TimestampField(1700000000));
    table.set("float", AMQP::FloatField(1.5f));
    table.set("double", AMQP::DoubleField(2.5));
    table.set("decimal", AMQP::DecimalField(2, 31415));
    table.set("string", AMQP::LongString("a long string value of the header table"));
    table.set("bytes", AMQP::ByteArray(std::string("\x00\x01\x02\x03", 4)));
    table.set("array", array);
    table.set("table", nested);
    table.set("void", AMQP::VoidField());
    return table;
}

// The bytes of a content header on channel 1 with every property present.
std::string header()
{
    AMQP::Envelope envelope("", 0);
    envelope.setContentType("application/json");
    envelope.setContentEncoding("utf-8");
    envelope.setHeaders(everyType());
    envelope.setDeliveryMode(2);
    envelope.setPriority(1);
    envelope.setCorrelationID("glimmerant-request-correlation-0001");
    envelope.setReplyTo("amq.gen-reply-queue-of-the-caller");
    envelope.setExpiration("60000");
    envelope.setMessageID("message-0001");
    envelope.setTimestamp(1700000000);
    envelope.setTypeName("request");
    envelope.setUserID("guest");
    envelope.setAppID("bench");
    envelope.setClusterID("cluster");
    AMQP::CopiedBuffer bytes(AMQP::BasicHeaderFrame(1, envelope));
    return std::string(bytes.data(), bytes.size());
}

void HeaderFrame(benchmark::State& state)
{
    std::string const bytes = header();
    AMQP::ByteBuffer buffer(bytes.data(), bytes.size());
    for (auto _ : state) {
        AMQP::ReceivedFrame received(buffer, 0);
        received.nextUint16();   // the class id, read by the dispatcher
        AMQP::BasicHeaderFrame frame(received);
        benchmark::DoNotOptimize(&frame.metaData().headers());
    }
    state.SetItemsProcessed(state.iterations());
}

// Takes what the connection writes and lets it go.
class Silent : public AMQP::ConnectionHandler {
public:
    void onData(AMQP::Connection*, char const*, size_t) override {}
    void onError(AMQP::Connection*, char const* message) override { error = message; }
    std::string error;
};

void DeliveryIntoMessage(benchmark::State& state)
{
    Silent handler;
    AMQP::Connection connection(&handler, AMQP::Login("guest", "guest"), "/");
    auto const feed = [&connection](std::string const& bytes) { connection.parse(bytes.data(), bytes.size()); };
    feed(AmqpTest::startFrame() + AmqpTest::tuneFrame(2047, 131072, 0) + AmqpTest::openOkFrame());
    AMQP::Channel channel(&connection);
    feed(method(1, 20, 11, be32(0)));
    benchmark::IterationCount received = 0;
    channel.consume("q", "ctag", 0, AMQP::Table()).onReceived([&](AMQP::Message const& message, uint64_t, bool) {
        received += message.headers().empty() ? 0 : 1;
    });
    feed(method(1, 60, 21, sstr("ctag")));
    std::string const delivery =
        method(1, 60, 60, sstr("ctag") + be32(0) + be32(1) + std::string(1, '\0') + sstr("") +
                              sstr("glimmerant")) +
        header();
    for (auto _ : state) feed(delivery);
    if (!handler.error.empty()) state.SkipWithError(handler.error.c_str());
    if (received != state.iterations()) state.SkipWithError("a delivery was not received");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(HeaderFrame);
BENCHMARK(DeliveryIntoMessage);

} // namespace
