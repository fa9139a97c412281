// Hostile input to the value decoders: field tables, arrays, single fields,
// message property lists and the method frames the broker sends, each fed
// with truncated, bit-flipped, length-inflated, deeply nested and random
// variants of valid encodings. The only acceptable outcomes are a decoded
// value or AMQP::ProtocolException; the sanitizers catch everything else.
// A table or array whose byte count is honest never throws, whatever its
// content: what is malformed inside it is left out. Every input lies in a
// heap block of exactly its size, so a read past it is reported.

#include "helpers.h"

#include "amqp/array.h"
#include "amqp/basicframes.h"
#include "amqp/booleanset.h"
#include "amqp/channelframes.h"
#include "amqp/confirmframes.h"
#include "amqp/connectionframes.h"
#include "amqp/contentframes.h"
#include "amqp/decimalfield.h"
#include "amqp/envelope.h"
#include "amqp/exception.h"
#include "amqp/exchangeframes.h"
#include "amqp/inbuffer.h"
#include "amqp/metadata.h"
#include "amqp/numericfield.h"
#include "amqp/queueframes.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/voidfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace AMQP;
using namespace AmqpTest;

namespace {

// Deterministic byte-level mutations (fixed seed, plain modulo so that the
// sequence does not depend on the standard library's distributions).
class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }

    // One to three mutations of `bytes`.
    std::string mutate(std::string bytes)
    {
        uint32_t count = 1 + below(3);
        for (uint32_t i = 0; i < count; ++i) once(bytes);
        return bytes;
    }

private:
    void once(std::string& bytes)
    {
        size_t size = bytes.size();
        switch (below(8)) {
        case 0: // truncate
            bytes.resize(below(static_cast<uint32_t>(size) + 1));
            break;
        case 1: // flip bits
            if (size == 0) break;
            for (uint32_t n = 1 + below(4); n > 0; --n) {
                bytes[below(static_cast<uint32_t>(size))] ^= static_cast<char>(1u << below(8));
            }
            break;
        case 2: // random byte
            if (size > 0) bytes[below(static_cast<uint32_t>(size))] = static_cast<char>(below(256));
            break;
        case 3: // a length or count made larger, smaller or extreme
            inflate(bytes);
            break;
        case 4: { // insert random bytes
            std::string extra;
            for (uint32_t n = 1 + below(16); n > 0; --n) extra.push_back(static_cast<char>(below(256)));
            bytes.insert(below(static_cast<uint32_t>(size) + 1), extra);
            break;
        }
        case 5: { // delete a range
            if (size == 0) break;
            size_t at = below(static_cast<uint32_t>(size));
            bytes.erase(at, 1 + below(16));
            break;
        }
        case 6: { // duplicate a range somewhere else
            if (size == 0) break;
            size_t at = below(static_cast<uint32_t>(size));
            std::string piece = bytes.substr(at, 1 + below(32));
            bytes.insert(below(static_cast<uint32_t>(size) + 1), piece);
            break;
        }
        default: // random tail
            bytes.resize(below(static_cast<uint32_t>(size) + 1));
            for (uint32_t n = below(64); n > 0; --n) bytes.push_back(static_cast<char>(below(256)));
            break;
        }
    }

    void inflate(std::string& bytes)
    {
        static const unsigned widths[] = {1, 2, 4, 8};
        unsigned width = widths[below(4)];
        if (bytes.size() < width) return;
        size_t at = below(static_cast<uint32_t>(bytes.size() - width + 1));
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        uint64_t max = width == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << (8 * width)) - 1;
        switch (below(6)) {
        case 0: value = 0; break;
        case 1: value = max; break;
        case 2: value = max / 2 + below(2); break; // 0x7F.. and 0x80..
        case 3: value += 1 + below(8); break;
        case 4: value -= 1 + below(8); break;
        default: value = bytes.size() - at + below(16); break; // just past the end
        }
        value &= max;
        for (unsigned i = width; i > 0; --i) {
            bytes[at + i - 1] = static_cast<char>(value & 0xFF);
            value >>= 8;
        }
    }

    std::mt19937 _random;
};

std::string printed(const Field& field)
{
    std::ostringstream stream;
    stream << field;
    return stream.str();
}

std::string encoded(const Field& field)
{
    StringBuffer buffer;
    field.fill(buffer);
    return buffer.bytes;
}

// A table with a value of every kind, nested arrays and tables included.
Table everyKind()
{
    Array array;
    array.push_back(ShortString("hi"));
    array.push_back(Int8Field(-1));
    array.push_back(VoidField());
    array.push_back(BooleanSet(true, false, true));
    Array inner;
    inner.push_back(UInt16Field(7));
    inner.push_back(LongString(std::string(40, 'z')));
    inner.push_back(ByteArray(std::string("\0\x01\xFF", 3)));
    inner.push_back(ByteArray());
    array.push_back(inner);
    array.push_back(ShortIntField(-5));
    Table nested;
    nested.set("d", DecimalField(2, 12345));
    nested.set("l", LongLongField(-1));
    nested.set("x", ByteArray("bytes"));
    nested.set("a", array);
    Table table;
    table.set("bool", BooleanSet(true));
    table.set("i8", Int8Field(-2));
    table.set("u8", UInt8Field(200));
    table.set("i16", Int16Field(-300));
    table.set("u16", UInt16Field(60000));
    table.set("i32", Int32Field(-70000));
    table.set("u32", UInt32Field(4000000000u));
    table.set("i64", Int64Field(-5000000000LL));
    table.set("u64", UInt64Field(9000000000ULL));
    table.set("s16", ShortIntField(-300));
    table.set("l64", LongLongField(-5000000000LL));
    table.set("x", ByteArray(std::string("\xFF\0", 2)));
    table.set("x0", ByteArray());
    table.set("ts", TimestampField(1700000000ULL));
    table.set("f", FloatField(1.5f));
    table.set("d", DoubleField(-2.25));
    table.set("dec", DecimalField(3, 1));
    table.set("s", ShortString("short"));
    table.set("S", LongString("a long string"));
    table.set("V", VoidField());
    table.set("A", array);
    table.set("F", nested);
    table.set("", ShortString("empty key"));
    return table;
}

// The server properties of a recorded RabbitMQ 3.10 Connection.Start.
const std::string recordedServerProperties = hex(
    "000001cb0c6361706162696c697469657346000000c7127075626c69736865725f636f6e6669726d7374011a65786368616e67655f6578"
    "6368616e67655f62696e64696e677374010a62617369632e6e61636b740116636f6e73756d65725f63616e63656c5f6e6f746966797401"
    "12636f6e6e656374696f6e2e626c6f636b6564740113636f6e73756d65725f7072696f72697469657374011c61757468656e7469636174"
    "696f6e5f6661696c7572655f636c6f73657401107065725f636f6e73756d65725f716f7374010f6469726563745f7265706c795f746f74"
    "010c636c75737465725f6e616d65530000000972616262697440766d09636f707972696768745300000037436f70797269676874202863"
    "2920323030372d3230323220564d776172652c20496e632e206f722069747320616666696c69617465732e0b696e666f726d6174696f6e"
    "53000000394c6963656e73656420756e64657220746865204d504c20322e302e20576562736974653a2068747470733a2f2f7261626269"
    "746d712e636f6d08706c6174666f726d530000001145726c616e672f4f54502032352e322e330770726f647563745300000008526162626974"
    "4d510776657273696f6e5300000006332e31302e38");

// A table body (count and entries) that holds `levels` containers nested
// one in the other around `core`, an encoded container body whose kind is
// `innermost` ('F' or 'A'). Bit i of `pattern` makes the container i levels
// above the core an array; the outermost is always a table. Built in linear
// time: each level only adds a prefix.
std::string nestedAround(const std::string& core, char innermost, size_t levels, uint32_t pattern)
{
    std::vector<std::string> prefixes;
    size_t inner = core.size();
    char kind = innermost;
    for (size_t i = 1; i <= levels; ++i) {
        char container = i == levels || ((pattern >> (i % 32)) & 1) == 0 ? 'F' : 'A';
        std::string element = container == 'F' ? octet(1) + "k" + kind : std::string(1, kind);
        size_t body = element.size() + inner;
        prefixes.push_back(be32(static_cast<uint32_t>(body)) + element);
        inner = body + 4;
        kind = container;
    }
    std::string result;
    result.reserve(inner);
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) result += *it;
    return result + core;
}

// Decodes a table from `bytes`. Only a byte count past the end may fail; a
// decoded table must encode to exactly its size, and decoding that encoding
// must give the same table again, with nothing left out.
void decodeTable(const std::string& bytes)
{
    bool const honest = bytes.size() >= 4 && (uint64_t(static_cast<unsigned char>(bytes[0])) << 24 |
                                              uint64_t(static_cast<unsigned char>(bytes[1])) << 16 |
                                              uint64_t(static_cast<unsigned char>(bytes[2])) << 8 |
                                              uint64_t(static_cast<unsigned char>(bytes[3]))) <= bytes.size() - 4;
    ExactBytes exact(bytes);
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    try {
        Table table(in);
        ASSERT_LE(in.consumed(), bytes.size());
        std::string again = encoded(table);
        ASSERT_EQ(again.size(), table.size());
        ExactBytes second(again);
        ByteBuffer secondSource(second.data(), second.size());
        InBuffer secondIn(secondSource);
        Table copy(secondIn);
        ASSERT_EQ(secondIn.consumed(), again.size());
        ASSERT_EQ(printed(copy), printed(table));
        ASSERT_EQ(encoded(copy), again);
        ASSERT_FALSE(copy.incomplete());
        // The conversions of every entry are defined for every value.
        for (const auto& key : table.keys()) {
            const Field& field = table.get(key);
            (void)static_cast<int64_t>(field);
            (void)static_cast<uint8_t>(field);
            (void)static_cast<int32_t>(field);
            (void)static_cast<double>(field);
            (void)static_cast<const std::string&>(field).size();
        }
    } catch (const ProtocolException& error) {
        ASSERT_FALSE(honest) << error.what();
    }
}

TEST(FieldRobustnessTest, MutatedTables)
{
    std::vector<std::string> seeds = {encoded(everyKind()), recordedServerProperties, encoded(Table())};
    Table headers;
    headers["x-rpc-errorcode"] = int32_t(500);
    seeds.push_back(encoded(headers));
    Mutator mutator(20240601);
    for (int i = 0; i < 4000; ++i) {
        const std::string& seed = seeds[mutator.below(static_cast<uint32_t>(seeds.size()))];
        std::string bytes = mutator.mutate(seed);
        if (mutator.chance(8)) bytes = nestedAround(bytes, 'F', 1 + mutator.below(40), mutator.below(UINT32_MAX));
        SCOPED_TRACE("case " + std::to_string(i) + ": " + toHex(bytes.substr(0, 64)));
        decodeTable(bytes);
        if (HasFatalFailure()) return;
    }
}

TEST(FieldRobustnessTest, MutatedSingleFieldsAndArrays)
{
    Table table = everyKind();
    std::vector<std::string> seeds;
    for (const auto& key : table.keys()) {
        const Field& field = table.get(key);
        seeds.push_back(octet(static_cast<uint8_t>(field.typeID())) + encoded(field));
    }
    Mutator mutator(7);
    for (int i = 0; i < 4000; ++i) {
        std::string bytes = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))]);
        if (mutator.chance(4) && !bytes.empty()) bytes[0] = static_cast<char>(mutator.below(256));
        SCOPED_TRACE("case " + std::to_string(i) + ": " + toHex(bytes.substr(0, 64)));
        ExactBytes exact(bytes);
        ByteBuffer source(exact.data(), exact.size());
        {
            InBuffer in(source);
            try {
                auto field = Field::decode(in);
                ASSERT_LE(in.consumed(), bytes.size());
                if (field) {
                    ASSERT_EQ(encoded(*field).size(), field->size());
                    (void)printed(*field);
                    (void)static_cast<uint64_t>(*field);
                    (void)static_cast<int16_t>(*field);
                    (void)static_cast<float>(*field);
                }
            } catch (const ProtocolException&) {
            }
        }
        // The same bytes without the type octet, read as an array.
        if (bytes.size() > 1 && bytes[0] == 'A') {
            ByteBuffer rest(exact.data() + 1, exact.size() - 1);
            InBuffer in(rest);
            try {
                Array array(in);
                ASSERT_EQ(encoded(array).size(), array.size());
                for (uint32_t n = 0; n < array.count() && n < 256; ++n) {
                    (void)printed(array.get(static_cast<uint8_t>(n)));
                }
            } catch (const ProtocolException&) {
            }
        }
    }
}

TEST(FieldRobustnessTest, NestingLimit)
{
    // The limit allows 32 levels (the outermost table and 31 inside it),
    // whatever the mix of tables and arrays; what lies deeper is left out
    // before the stack is at risk, however deep it goes, and the bytes are
    // read to the end all the same.
    struct Case {
        size_t levels; // containers around the innermost one
        char innermost;
        uint32_t pattern;
        bool complete;
    };
    const Case cases[] = {
        {31, 'F', 0, true},           {31, 'A', 0xFFFFFFFF, true},   {31, 'F', 0x55555555, true},
        {32, 'F', 0, false},          {32, 'A', 0xAAAAAAAA, false},  {200, 'A', 0x0F0F0F0F, false},
        {100000, 'F', 0, false},      {100000, 'A', 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels");
        std::string bytes = nestedAround(be32(0), c.innermost, c.levels, c.pattern);
        ExactBytes exact(bytes);
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        Table table(in);
        EXPECT_EQ(table.incomplete(), !c.complete);
        EXPECT_EQ(in.consumed(), bytes.size());
    }
}

// A table holding one value of every kind at some depth: {a: <value>,
// z: 'u' 8}, inside `levels` more containers.
std::string holding(const std::string& typedValue)
{
    std::string body = octet(1) + "a" + typedValue + octet(1) + "z" + "u" + be16(8);
    return be32(static_cast<uint32_t>(body.size())) + body;
}

// Decodes a table that must not throw; its encoding must read back the same.
Table decodeHonest(const std::string& bytes)
{
    ExactBytes exact(bytes);
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    Table table(in);
    EXPECT_EQ(in.consumed(), bytes.size());
    return table;
}

TEST(FieldRobustnessTest, ContentCutAtEveryByteStaysInsideItsTable)
{
    // Every kind, each in a table of its own, alone and nested in tables
    // and arrays; its value cut short at every byte under a byte count that
    // covers exactly what is left.
    Table kinds = everyKind();
    for (const auto& key : kinds.keys()) {
        const Field& field = kinds.get(key);
        std::string value = octet(static_cast<uint8_t>(field.typeID())) + encoded(field);
        SCOPED_TRACE("key " + key);
        // Whole: read back to the same bytes, nothing left out.
        for (size_t levels : {0, 1, 5, 20}) {
            std::string bytes = levels == 0 ? holding(value) : nestedAround(holding(value), 'F', levels, 0x5A5A5A5A);
            Table table = decodeHonest(bytes);
            EXPECT_FALSE(table.incomplete());
            EXPECT_EQ(toHex(encoded(table)), toHex(bytes));
        }
        for (size_t cut = 0; cut < value.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            std::string part = value.substr(0, cut);
            std::string body = octet(1) + "a" + part;
            // The cut value is the table's last entry: the table holds nothing.
            Table alone = decodeHonest(be32(static_cast<uint32_t>(body.size())) + body);
            EXPECT_TRUE(alone.incomplete());
            EXPECT_TRUE(alone.empty());
            // Inside an enclosing table, which goes on after it: {t: <cut>, z: 'u' 8}.
            std::string inner = be32(static_cast<uint32_t>(body.size())) + body;
            std::string outer = octet(1) + "t" + "F" + inner + octet(1) + "z" + "u" + be16(8);
            Table enclosing = decodeHonest(be32(static_cast<uint32_t>(outer.size())) + outer);
            EXPECT_TRUE(enclosing.incomplete());
            EXPECT_EQ(printed(enclosing), "table(t:table(),z:numeric(8))");
            // Inside an array that is inside tables and arrays.
            std::string element = "F" + inner;
            std::string array = be32(static_cast<uint32_t>(element.size() + 3)) + element + "u" + be16(8);
            Table deep = decodeHonest(nestedAround(array, 'A', 12, 0x33333333));
            EXPECT_TRUE(deep.incomplete());
            if (HasFailure()) return;
        }
    }
}

TEST(FieldRobustnessTest, GarbledContentStaysInsideItsTable)
{
    // Mutated table contents under an honest byte count, inside an
    // enclosing table that holds a value after them.
    std::vector<std::string> seeds = {encoded(everyKind()).substr(4), recordedServerProperties.substr(4)};
    Mutator mutator(31337);
    for (int i = 0; i < 3000; ++i) {
        std::string body = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))]);
        std::string inner = be32(static_cast<uint32_t>(body.size())) + body;
        char kind = mutator.chance(2) ? 'F' : 'A';
        std::string outer = octet(1) + "t" + kind + inner + octet(1) + "~" + "u" + be16(8);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + toHex(body.substr(0, 64)));
        Table table = decodeHonest(be32(static_cast<uint32_t>(outer.size())) + outer);
        ASSERT_TRUE(table.contains("~"));
        EXPECT_EQ(static_cast<uint16_t>(table.get("~")), 8);
        // What was kept encodes to what it reads back as.
        std::string again = encoded(table);
        Table copy = decodeHonest(again);
        EXPECT_FALSE(copy.incomplete());
        ASSERT_EQ(encoded(copy), again);
    }
}

TEST(FieldRobustnessTest, MutatedPropertyLists)
{
    Envelope all("", 0);
    all.setContentType("application/json");
    all.setContentEncoding("utf-8");
    all.setHeaders(everyKind());
    all.setDeliveryMode(2);
    all.setPriority(5);
    all.setCorrelationID("corr-1");
    all.setReplyTo("glimmerant.replies");
    all.setExpiration("60000");
    all.setMessageID("msg-1");
    all.setTimestamp(1700000000);
    all.setTypeName("rpc");
    all.setUserID("guest");
    all.setAppID("glimmer");
    all.setClusterID("c");
    Envelope some("", 0);
    some.setCorrelationID("abc");
    std::vector<std::string> seeds;
    for (const MetaData* meta : {static_cast<const MetaData*>(&all), static_cast<const MetaData*>(&some)}) {
        StringBuffer buffer;
        meta->fill(buffer);
        seeds.push_back(buffer.bytes);
    }
    Mutator mutator(99);
    for (int i = 0; i < 4000; ++i) {
        std::string bytes = mutator.mutate(seeds[mutator.below(2)]);
        // Random flag octets switch properties on that the bytes do not hold.
        if (mutator.chance(4) && bytes.size() >= 2) {
            bytes[0] = static_cast<char>(mutator.below(256));
            bytes[1] = static_cast<char>(mutator.below(256));
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + toHex(bytes.substr(0, 64)));
        ExactBytes exact(bytes);
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        try {
            MetaData meta(in);
            ASSERT_LE(in.consumed(), bytes.size());
            StringBuffer again;
            meta.fill(again);
            ASSERT_EQ(again.bytes.size(), meta.size());
            (void)printed(meta.headers());
        } catch (const ProtocolException&) {
        }
    }
}

// ---- method frames ----

// Decodes a complete frame of kind F the way the dispatcher does: the class
// and method ids are read first (the class id alone for a content header).
template <typename F, int Ids = 2>
void decodeAs(ReceivedFrame& received)
{
    for (int i = 0; i < Ids; ++i) received.nextUint16();
    F frame(received);
    (void)frame.totalSize();
}

struct FrameSeed {
    const char* name;
    std::string bytes;
    std::function<void(ReceivedFrame&)> decode;
};

std::vector<FrameSeed> frameSeeds()
{
    const std::string queue = "amq.gen-DiVJ8WEWSxRZ81casXBiCA";
    const std::string properties = [] {
        Envelope envelope("", 0);
        envelope.setContentType("text/plain");
        envelope.setHeaders(everyKind());
        envelope.setTimestamp(5);
        StringBuffer buffer;
        envelope.fill(buffer);
        return buffer.bytes;
    }();
    return {
        {"start",
         method(0, 10, 10, octet(0) + octet(9) + recordedServerProperties + lstr("PLAIN AMQPLAIN") + lstr("en_US")),
         decodeAs<ConnectionStartFrame>},
        {"tune", method(0, 10, 30, be16(2047) + be32(131072) + be16(60)), decodeAs<ConnectionTuneFrame>},
        {"open-ok", method(0, 10, 41, sstr("")), decodeAs<ConnectionOpenOKFrame>},
        {"close", method(0, 10, 50, be16(320) + sstr("CONNECTION_FORCED - shutdown") + be16(0) + be16(0)),
         decodeAs<ConnectionCloseFrame>},
        {"blocked", method(0, 10, 60, sstr("low on memory")), decodeAs<ConnectionBlockFrame>},
        {"channel open-ok", method(1, 20, 11, lstr("")), decodeAs<ChannelOpenOKFrame>},
        {"flow", method(1, 20, 20, octet(1)), decodeAs<ChannelFlowFrame>},
        {"channel close", method(1, 20, 40, be16(404) + sstr("NOT_FOUND - no queue 'q'") + be16(50) + be16(10)),
         decodeAs<ChannelCloseFrame>},
        {"declare-ok", method(1, 50, 11, sstr(queue) + be32(3) + be32(1)), decodeAs<QueueDeclareOKFrame>},
        {"purge-ok", method(1, 50, 31, be32(9)), decodeAs<QueueCountFrame<31>>},
        {"consume-ok", method(1, 60, 21, sstr("ctag")), decodeAs<BasicTagFrame<21>>},
        {"cancel", method(1, 60, 30, sstr("ctag") + octet(1)), decodeAs<BasicCancelFrame>},
        {"return", method(1, 60, 50, be16(312) + sstr("NO_ROUTE") + sstr("") + sstr("no-such-queue")),
         decodeAs<BasicReturnFrame>},
        {"deliver", method(1, 60, 60, sstr("ctag") + be64(1) + octet(0) + sstr("") + sstr(queue)),
         decodeAs<BasicDeliverFrame>},
        {"get-ok", method(1, 60, 71, be64(3) + octet(1) + sstr("ex") + sstr("rk") + be32(4)),
         decodeAs<BasicGetOKFrame>},
        {"get-empty", method(1, 60, 72, sstr("")), decodeAs<BasicGetEmptyFrame>},
        {"ack", method(1, 60, 80, be64(2) + octet(1)), decodeAs<BasicAckFrame>},
        {"nack", method(1, 60, 120, be64(2) + octet(3)), decodeAs<BasicNackFrame>},
        {"select-ok", method(1, 85, 11), decodeAs<EmptyOKFrame<ConfirmFrame, 11>>},
        {"header", frame(2, 1, be16(60) + be16(0) + be64(35) + properties), decodeAs<BasicHeaderFrame, 1>},
        {"body", frame(3, 1, R"({"mime":{"subject":"hi"},"data":{}})"), [](ReceivedFrame& r) {
             BodyFrame body(r);
             size_t sum = 0;
             for (uint32_t i = 0; i < body.payloadSize(); ++i) sum += static_cast<unsigned char>(body.payload()[i]);
             (void)sum;
         }},
    };
}

TEST(FieldRobustnessTest, MutatedMethodFrames)
{
    auto seeds = frameSeeds();
    Mutator mutator(4242);
    for (int i = 0; i < 5000; ++i) {
        const FrameSeed& seed = seeds[mutator.below(static_cast<uint32_t>(seeds.size()))];
        std::string bytes = seed.bytes;
        std::string payload = mutator.mutate(bytes.substr(7, bytes.size() - 8));
        // Mostly a well-framed frame around a mutated payload, so that the
        // argument decoders see the damage; sometimes raw damage to the frame.
        if (mutator.chance(4)) bytes = mutator.mutate(bytes);
        else bytes = bytes.substr(0, 3) + be32(static_cast<uint32_t>(payload.size())) + payload + "\xCE";
        uint32_t max = mutator.chance(2) ? 0 : 4096;
        SCOPED_TRACE(std::string(seed.name) + " case " + std::to_string(i) + ": " + toHex(bytes.substr(0, 64)));
        ExactBytes exact(bytes);
        ByteBuffer source(exact.data(), exact.size());
        try {
            ReceivedFrame received(source, max);
            if (!received.complete()) continue;
            ASSERT_LE(received.totalSize(), bytes.size());
            seed.decode(received);
            // Arguments never reach into the end octet.
            ASSERT_LT(received.consumed(), received.totalSize());
        } catch (const ProtocolException&) {
        }
    }
}

} // namespace
