// Field values, tables and arrays: exact encodings, decoding them back, and
// malformed input.

#include "helpers.h"

#include "amqp/array.h"
#include "amqp/booleanset.h"
#include "amqp/decimalfield.h"
#include "amqp/exception.h"
#include "amqp/inbuffer.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/voidfield.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace AMQP;
using AmqpTest::ExactBytes;
using AmqpTest::hex;
using AmqpTest::StringBuffer;
using AmqpTest::toHex;

namespace {

// Type octet followed by the value, as inside a table.
std::string typed(const Field& field)
{
    StringBuffer buffer;
    buffer.add(static_cast<uint8_t>(field.typeID()));
    field.fill(buffer);
    return buffer.bytes;
}

std::string printed(const Field& field)
{
    std::ostringstream stream;
    stream << field;
    return stream.str();
}

struct FieldCase {
    const char* name;
    std::shared_ptr<Field> field;
    const char* bytes;   // hand-derived wire form: type octet, then the value
    const char* text;    // readable form
};

std::vector<FieldCase> fieldCases()
{
    Array array;
    array.push_back(Int32Field(1));
    array.push_back(ShortString("x"));
    return {
        {"boolean", std::make_shared<BooleanSet>(true), "74 01", "booleanset(1,0,0,0,0,0,0,0)"},
        {"int8", std::make_shared<Int8Field>(-2), "62 FE", nullptr},
        {"uint8", std::make_shared<UInt8Field>(200), "42 C8", nullptr},
        {"int16", std::make_shared<Int16Field>(-2), "55 FF FE", "numeric(-2)"},
        {"uint16", std::make_shared<UInt16Field>(0x1234), "75 12 34", "numeric(4660)"},
        {"int32", std::make_shared<Int32Field>(500), "49 00 00 01 F4", "numeric(500)"},
        {"uint32", std::make_shared<UInt32Field>(0xDEADBEEF), "69 DE AD BE EF", "numeric(3735928559)"},
        {"int64", std::make_shared<Int64Field>(-1), "4C FF FF FF FF FF FF FF FF", "numeric(-1)"},
        {"uint64", std::make_shared<UInt64Field>(0x0102030405060708ULL), "6C 01 02 03 04 05 06 07 08", nullptr},
        // 1700000000 = 0x6553F100
        {"timestamp", std::make_shared<TimestampField>(1700000000ULL), "54 00 00 00 00 65 53 F1 00", "numeric(1700000000)"},
        // IEEE-754: 1.0f = 0x3F800000, 1.5 = 0x3FF8000000000000, in network order.
        {"float", std::make_shared<FloatField>(1.0f), "66 3F 80 00 00", "numeric(1)"},
        {"double", std::make_shared<DoubleField>(1.5), "64 3F F8 00 00 00 00 00 00", "numeric(1.5)"},
        // 12345 = 0x3039
        {"decimal", std::make_shared<DecimalField>(2, 12345), "44 02 00 00 30 39", "decimal(123.45)"},
        {"shortstring", std::make_shared<ShortString>("abc"), "73 03 61 62 63", "string(abc)"},
        {"longstring", std::make_shared<LongString>("abc"), "53 00 00 00 03 61 62 63", "string(abc)"},
        {"void", std::make_shared<VoidField>(), "56", "void()"},
        // 'I' 1 takes 5 bytes, 's' "x" takes 3: byte count 8.
        {"array", std::make_shared<Array>(array), "41 00 00 00 08 49 00 00 00 01 73 01 78",
         "array(numeric(1),string(x))"},
    };
}

TEST(FieldTest, EncodesAndDecodesEveryKind)
{
    for (const auto& c : fieldCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(typed(*c.field)), toHex(hex(c.bytes)));
        EXPECT_EQ(c.field->size() + 1, hex(c.bytes).size());
        if (c.text) {
            EXPECT_EQ(printed(*c.field), c.text);
        }

        ExactBytes bytes(hex(c.bytes));
        ByteBuffer source(bytes.data(), bytes.size());
        InBuffer in(source);
        auto decoded = Field::decode(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(in.consumed(), bytes.size());
        EXPECT_EQ(decoded->typeID(), c.field->typeID());
        EXPECT_EQ(toHex(typed(*decoded)), toHex(hex(c.bytes)));
        EXPECT_EQ(printed(*decoded), printed(*c.field));
    }
}

TEST(FieldTest, ConversionsAndKindTests)
{
    Int32Field number(-7);
    EXPECT_TRUE(number.isInteger());
    EXPECT_EQ(static_cast<int64_t>(number), -7);
    EXPECT_EQ(static_cast<uint8_t>(number), 0xF9);   // cut to 8 bits, two's complement
    EXPECT_DOUBLE_EQ(static_cast<double>(number), -7.0);

    DoubleField real(-3.9);
    EXPECT_FALSE(real.isInteger());
    EXPECT_EQ(static_cast<int32_t>(real), -3);       // truncated toward zero
    EXPECT_EQ(static_cast<int8_t>(DoubleField(1e10)), 127);  // saturates instead of undefined behaviour

    DecimalField decimal(2, 12345);
    EXPECT_TRUE(decimal.isDecimal());
    EXPECT_DOUBLE_EQ(static_cast<double>(decimal), 123.45);
    EXPECT_EQ(static_cast<int32_t>(decimal), 0);

    ShortString text("abc");
    EXPECT_EQ(static_cast<const char*>(text), nullptr);
    EXPECT_EQ(static_cast<int32_t>(text), 0);
    EXPECT_EQ(static_cast<const std::string&>(text), "abc");

    BooleanSet bits(true, false, true);
    EXPECT_EQ(bits.value(), 0x05);
    EXPECT_EQ(printed(bits), "booleanset(1,0,1,0,0,0,0,0)");
    EXPECT_FALSE(bits.get(8));
    bits.set(8, true);
    EXPECT_EQ(bits.value(), 0x05);
    EXPECT_EQ(static_cast<int32_t>(bits), 0);
}

TEST(FieldTest, TableEncodesInKeyOrder)
{
    Table table;
    table["b"] = int32_t(2);
    table["a"] = "text";
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(printed(table), "table(a:string(text),b:numeric(2))");
    // a: 1+1+1+(4+4) = 11, b: 1+1+1+4 = 7 -> byte count 18
    EXPECT_EQ(toHex(typed(table)),
              toHex(hex("46 00 00 00 12  01 61 53 00 00 00 04 74 65 78 74  01 62 49 00 00 00 02")));

    Table boolean;
    boolean["k"] = true;
    EXPECT_EQ(toHex(typed(boolean)), toHex(hex("46 00 00 00 04 01 6B 74 01")));

    EXPECT_EQ(toHex(typed(Table())), toHex(hex("46 00 00 00 00")));
    EXPECT_EQ(toHex(typed(Array())), toHex(hex("41 00 00 00 00")));

    EXPECT_TRUE(table.get("missing").isString());
    EXPECT_EQ(static_cast<const std::string&>(table.get("missing")), "");
}

TEST(FieldTest, ErrorCodeHeaderAndNesting)
{
    Table headers;
    headers["x-rpc-errorcode"] = int32_t(500);
    // key length 15, entry 1+15+1+4 = 21 = 0x15
    const std::string errorBytes = "00 00 00 15 0F 78 2D 72 70 63 2D 65 72 72 6F 72 63 6F 64 65 49 00 00 01 F4";
    StringBuffer buffer;
    headers.fill(buffer);
    EXPECT_EQ(toHex(buffer.bytes), toHex(hex(errorBytes)));

    // {a: {b: [u 7]}}: array 4+3 = 7 bytes, inner table 4+(1+1+1+7) = 14, outer entry 17.
    Array inner;
    inner.push_back(UInt16Field(7));
    Table middle;
    middle.set("b", inner);
    Table outer;
    outer["a"] = middle;
    const std::string nestedBytes = "00 00 00 11 01 61 46 00 00 00 0A 01 62 41 00 00 00 03 75 00 07";
    StringBuffer nested;
    outer.fill(nested);
    EXPECT_EQ(toHex(nested.bytes), toHex(hex(nestedBytes)));

    for (const auto& bytes : {errorBytes, nestedBytes}) {
        ExactBytes exact(hex(bytes));
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        Table decoded(in);
        EXPECT_EQ(in.consumed(), exact.size());
        StringBuffer again;
        decoded.fill(again);
        EXPECT_EQ(toHex(again.bytes), toHex(hex(bytes)));
    }

    ExactBytes exact(hex(errorBytes));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    Table decoded(in);
    EXPECT_EQ(decoded.get("x-rpc-errorcode").typeID(), 'I');
    EXPECT_EQ(static_cast<int32_t>(decoded.get("x-rpc-errorcode")), 500);

    Table copy = outer;
    EXPECT_EQ(printed(copy), "table(a:table(b:array(numeric(7))))");
}

TEST(FieldTest, DuplicateKeyKeepsLastValue)
{
    // Two entries under "k": 'B' 1, then 'B' 2.
    ExactBytes exact(hex("00 00 00 08 01 6B 42 01 01 6B 42 02"));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    Table table(in);
    EXPECT_EQ(static_cast<uint8_t>(table.get("k")), 2);
}

struct MalformedCase {
    const char* name;
    const char* bytes;   // a table, followed by whatever the case needs
    const char* error;
};

TEST(FieldTest, MalformedTablesAreProtocolErrors)
{
    const MalformedCase cases[] = {
        // byte count 5 but only 3 bytes follow
        {"truncated", "00 00 00 05 01 6B 74", "frame out of range"},
        // the 'I' value needs 4 bytes but the table's count ends after 1; the
        // bytes after the table must not be read as its value
        {"overrun", "00 00 00 04 01 6B 49 00 00 00 01 00 00", "frame out of range"},
        {"unknown type", "00 00 00 04 01 6B 78 00", "unrecognized field type 120"},
        {"key runs past count", "00 00 00 02 05 61 62 63 64 65 56", "frame out of range"},
        {"empty input", "", "frame out of range"},
        // a long string claiming 4 GiB is refused before anything is allocated
        {"huge string", "00 00 00 09 01 6B 53 FF FF FF FF 41 41", "frame out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBytes exact(hex(c.bytes));
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        try {
            Table table(in);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(FieldTest, NestingIsBounded)
{
    // Each level is a table with one entry "t" holding the next table.
    auto build = [](int levels) {
        std::string bytes = hex("00 00 00 00");
        for (int i = 1; i < levels; ++i) {
            std::string entry = hex("01 74 46") + bytes;
            uint32_t size = static_cast<uint32_t>(entry.size());
            std::string count = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                 static_cast<char>(size >> 8), static_cast<char>(size)};
            bytes = count + entry;
        }
        return bytes;
    };
    {
        ExactBytes exact(build(Array::maxDepth));
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        EXPECT_NO_THROW(Table table(in));
    }
    {
        ExactBytes exact(build(Array::maxDepth + 1));
        ByteBuffer source(exact.data(), exact.size());
        InBuffer in(source);
        try {
            Table table(in);
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolException& e) {
            EXPECT_STREQ(e.what(), "field table nested too deeply");
        }
    }
}

TEST(FieldTest, UnknownTypeOutsideATableDecodesToNothing)
{
    ExactBytes exact(hex("78 01"));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    EXPECT_FALSE(Field::decode(in));
    EXPECT_EQ(in.consumed(), 1u);
}

TEST(FieldTest, OverlongStringsAreRefusedBeforeWriting)
{
    EXPECT_NO_THROW(ShortString(std::string(255, 'a')));
    EXPECT_THROW(ShortString(std::string(256, 'a')), AMQP::Exception);
    Table table;
    EXPECT_THROW(table.set(std::string(256, 'k'), VoidField()), AMQP::Exception);
    EXPECT_TRUE(table.empty());
    EXPECT_NO_THROW(LongString(std::string(256, 'a')));
}

TEST(BufferTest, CursorChecksBoundsBeforeReading)
{
    ExactBytes exact(hex("01 02 03"));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    EXPECT_EQ(in.nextUint16(), 258);
    EXPECT_THROW(in.nextUint16(), ProtocolException);
    EXPECT_EQ(in.consumed(), 2u);
    EXPECT_EQ(in.nextUint8(), 3);
    EXPECT_THROW(in.nextData(1), ProtocolException);

    ExactBytes ten(hex("00 01 02 03 04 05 06 07 08 09"));
    ByteBuffer whole(ten.data(), ten.size());
    ReducedBuffer reduced(whole, 3);
    EXPECT_EQ(reduced.size(), 7u);
    EXPECT_EQ(reduced.byte(0), 3);

    ByteBuffer moved(std::move(whole));
    EXPECT_EQ(whole.size(), 0u);
    EXPECT_EQ(moved.size(), 10u);
}

TEST(BufferTest, WritersUseNetworkOrder)
{
    StringBuffer buffer;
    buffer.add(uint32_t(1));
    buffer.add(1.0f);
    buffer.add(int16_t(-2));
    buffer.add(uint64_t(0x0102030405060708ULL));
    EXPECT_EQ(toHex(buffer.bytes), toHex(hex("00 00 00 01 3F 80 00 00 FF FE 01 02 03 04 05 06 07 08")));

    ExactBytes exact(buffer.bytes);
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    EXPECT_EQ(in.nextUint32(), 1u);
    EXPECT_EQ(in.nextFloat(), 1.0f);
    EXPECT_EQ(in.nextInt16(), -2);
    EXPECT_EQ(in.nextUint64(), 0x0102030405060708ULL);
}

} // namespace
