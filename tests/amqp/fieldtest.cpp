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
    // The cast picks the one-octet overload of add. fill() writes the value alone, so the type
    // octet has to go in first and by hand.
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

// One kind of field with the forms expected of it. The pointer is to the base class, so that
// fields of different classes fit in one vector. A null text skips the comparison with a literal;
// the decoded field's printed form is still compared with the original's.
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
        {"short int", std::make_shared<ShortIntField>(-5), "73 FF FB", "numeric(-5)"},
        {"long long", std::make_shared<LongLongField>(-5), "6C FF FF FF FF FF FF FF FB", "numeric(-5)"},
        // 1700000000 = 0x6553F100
        {"timestamp", std::make_shared<TimestampField>(1700000000ULL), "54 00 00 00 00 65 53 F1 00", "numeric(1700000000)"},
        // IEEE-754: 1.0f = 0x3F800000, 1.5 = 0x3FF8000000000000, in network order.
        {"float", std::make_shared<FloatField>(1.0f), "66 3F 80 00 00", "numeric(1)"},
        {"double", std::make_shared<DoubleField>(1.5), "64 3F F8 00 00 00 00 00 00", "numeric(1.5)"},
        // 12345 = 0x3039
        {"decimal", std::make_shared<DecimalField>(2, 12345), "44 02 00 00 30 39", "decimal(123.45)"},
        {"longstring", std::make_shared<LongString>("abc"), "53 00 00 00 03 61 62 63", "string(abc)"},
        {"byte array", std::make_shared<ByteArray>(std::string("a\0b", 3)), "78 00 00 00 03 61 00 62", nullptr},
        {"empty byte array", std::make_shared<ByteArray>(), "78 00 00 00 00", "bytes()"},
        {"void", std::make_shared<VoidField>(), "56", "void()"},
        // 'I' 1 takes 5 bytes, the short string "x" goes in as 'S' and takes 6: byte count 11.
        {"array", std::make_shared<Array>(array), "41 00 00 00 0B 49 00 00 00 01 53 00 00 00 01 78",
         "array(numeric(1),string(x))"},
    };
}

TEST(FieldTest, EncodesAndDecodesEveryKind)
{
    for (const auto& c : fieldCases()) {
        SCOPED_TRACE(c.name);
        // Both sides pass through toHex, so the spacing in the literals does not matter and a
        // mismatch prints as readable hex.
        EXPECT_EQ(toHex(typed(*c.field)), toHex(hex(c.bytes)));
        // size() counts the value without its type octet: an Int32Field has size 4 and its wire
        // form above is 5 bytes long.
        EXPECT_EQ(c.field->size() + 1, hex(c.bytes).size());
        if (c.text) {
            EXPECT_EQ(printed(*c.field), c.text);
        }

        ExactBytes bytes(hex(c.bytes));
        ByteBuffer source(bytes.data(), bytes.size());
        InBuffer in(source);
        // decode() takes the type octet first and chooses the kind by it. It returns an empty
        // pointer for a type it does not know, hence the fatal check before the result is
        // dereferenced.
        auto decoded = Field::decode(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(in.consumed(), bytes.size());
        // The check is on the type octet, not on the class, because two classes can share one:
        // UInt64Field and LongLongField are both written as 6C. The uint64 sample lies below 2^63,
        // so it prints the same whether it is read back as signed or unsigned.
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
    // The integer conversion of a decimal gives 0, not 123: only the conversion to a floating type
    // applies the scale. Code that wants the number must therefore ask isDecimal() first and read
    // a double.
    EXPECT_EQ(static_cast<int32_t>(decimal), 0);

    ShortString text("abc");
    // A string field yields its text only through the std::string conversion. The const char* one
    // gives null, and the numeric ones give 0 without an error.
    EXPECT_EQ(static_cast<const char*>(text), nullptr);
    EXPECT_EQ(static_cast<int32_t>(text), 0);
    EXPECT_EQ(static_cast<const std::string&>(text), "abc");

    BooleanSet bits(true, false, true);
    // The first argument goes to bit 0, the second to bit 1 and so on: true, false, true gives 1 +
    // 4 = 0x05.
    EXPECT_EQ(bits.value(), 0x05);
    EXPECT_EQ(printed(bits), "booleanset(1,0,1,0,0,0,0,0)");
    // Positions run from 0 to 7. Past them get() answers false and set() changes nothing, so the
    // octet stays 0x05.
    EXPECT_FALSE(bits.get(8));
    bits.set(8, true);
    EXPECT_EQ(bits.value(), 0x05);
    EXPECT_EQ(static_cast<int32_t>(bits), 0);
}

TEST(FieldTest, TableEncodesInKeyOrder)
{
    Table table;
    table["b"] = int32_t(2);
    // For a string literal, C++ prefers the built-in conversion to bool over constructing a
    // std::string. The 53 ('S') expected below would turn into 74 if the literal ended up as a
    // boolean.
    table["a"] = "text";
    // "b" was put in first, yet "a" leads: the order is that of the keys, so the encoding does not
    // depend on the order of insertion.
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(printed(table), "table(a:string(text),b:numeric(2))");
    // a: 1+1+1+(4+4) = 11, b: 1+1+1+4 = 7 -> byte count 18
    EXPECT_EQ(toHex(typed(table)),
              toHex(hex("46 00 00 00 12  01 61 53 00 00 00 04 74 65 78 74  01 62 49 00 00 00 02")));

    Table boolean;
    boolean["k"] = true;
    EXPECT_EQ(toHex(typed(boolean)), toHex(hex("46 00 00 00 04 01 6B 74 01")));

    // An empty container still writes its four-octet byte count, so it takes 5 bytes with the type
    // octet.
    EXPECT_EQ(toHex(typed(Table())), toHex(hex("46 00 00 00 00")));
    EXPECT_EQ(toHex(typed(Array())), toHex(hex("41 00 00 00 00")));

    // get() on a missing key neither throws nor adds an entry; it hands back an empty string
    // field. Only contains() tells a missing key from one that holds an empty string.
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
    // fill() on the table itself starts at the byte count, with no 46 in front. The type octet
    // appears only where a table is a value inside another container, as in nestedBytes below.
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
        // The bytes carry no type octet, so the table is constructed straight from the cursor.
        // Field::decode() would take the first 00 of the byte count for a type.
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

    // The copy has to carry the inner table and the array within it, not just the top entry; the
    // printed form shows all three levels.
    Table copy = outer;
    EXPECT_EQ(printed(copy), "table(a:table(b:array(numeric(7))))");
}

TEST(FieldTest, DuplicateKeyKeepsLastValue)
{
    // Two entries under "k": 'B' 1, then 'B' 2.
    ExactBytes exact(hex("00 00 00 08 01 6B 42 01 01 6B 42 02"));
    // Each entry takes 1+1+1+1 = 4 bytes, which makes the byte count 8. The second "k" is neither
    // an error nor ignored: it replaces the first.
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    Table table(in);
    EXPECT_EQ(static_cast<uint8_t>(table.get("k")), 2);
}

// A table as RabbitMQ and pika write one value of every kind they know
// (keys a to r) and the library's own 'U' and 'L' (s, t); every byte
// written by hand from RabbitMQ's table of field types.
const char* const rabbitTable =
    "00 00 00 A4"
    " 01 61 74 01"                              // a: bool true
    " 01 62 62 FB"                              // b: int8 -5
    " 01 63 42 FB"                              // c: uint8 251
    " 01 64 73 FF FB"                           // d: short int -5
    " 01 65 75 FF FB"                           // e: uint16 65531
    " 01 66 49 FF FF FF FB"                     // f: int32 -5
    " 01 67 69 FF FF FF FB"                     // g: uint32 4294967291
    " 01 68 6C FF FF FF FF FF FF FF FB"         // h: long long -5
    " 01 69 66 3F C0 00 00"                     // i: float 1.5, big-endian
    " 01 6A 64 3F F8 00 00 00 00 00 00"         // j: double 1.5, big-endian
    " 01 6B 44 02 00 00 30 39"                  // k: decimal 123.45
    " 01 6C 53 00 00 00 02 68 69"               // l: long string "hi"
    " 01 6D 78 00 00 00 03 00 FF 41"            // m: bytes 00 FF 41
    " 01 6E 78 00 00 00 00"                     // n: empty bytes
    " 01 6F 41 00 00 00 09 78 00 00 00 01 2A 73 00 07"  // o: [bytes 2A, short int 7]
    " 01 70 54 00 00 00 00 65 53 F1 00"         // p: timestamp 1700000000
    " 01 71 46 00 00 00 0C 01 6B 78 00 00 00 02 41 42 01 7A 56"  // q: {k: bytes "AB", z: void}
    " 01 72 56"                                 // r: void
    " 01 73 55 FF FB"                           // s: 'U' -5
    " 01 74 4C FF FF FF FF FF FF FF FB";        // t: 'L' -5

// Decodes one table and returns it by value. The input block is gone once this returns, so the
// table must own everything it holds; a field still pointing into the input would read freed
// memory.
Table decodeTable(const std::string& bytes, uint64_t* consumed = nullptr)
{
    ExactBytes exact(bytes);
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    Table table(in);
    // Reached only when the constructor did not throw, so after a ProtocolException the caller's
    // variable keeps its old value.
    if (consumed) *consumed = in.consumed();
    return table;
}

TEST(FieldTest, ReadsEveryKindAsRabbitMQWritesIt)
{
    uint64_t consumed = 0;
    Table table = decodeTable(hex(rabbitTable), &consumed);
    // The byte count A4 is 164, and with its own 4 octets the table takes 168 bytes.
    EXPECT_EQ(consumed, hex(rabbitTable).size());
    EXPECT_FALSE(table.incomplete());
    EXPECT_EQ(table.keys().size(), 20u);

    // An int64_t holds every expected value, including 4294967291, which does not fit a signed
    // 32-bit integer.
    struct Integer {
        const char* key;
        char type;
        int64_t value;
    };
    // The pairs b/c, d/e and f/g carry the same value octets under a signed and an unsigned type:
    // FB is -5 as 'b' and 251 as 'B'. A kind read with the wrong signedness fails here.
    const Integer integers[] = {
        {"b", 'b', -5},         {"c", 'B', 251}, {"d", 's', -5}, {"e", 'u', 65531}, {"f", 'I', -5},
        {"g", 'i', 4294967291}, {"h", 'l', -5},  {"p", 'T', 1700000000},            {"s", 'U', -5},
        {"t", 'L', -5},
    };
    for (const auto& c : integers) {
        SCOPED_TRACE(c.key);
        const Field& field = table.get(c.key);
        EXPECT_EQ(field.typeID(), c.type);
        EXPECT_TRUE(field.isInteger());
        EXPECT_EQ(static_cast<int64_t>(field), c.value);
    }
    EXPECT_TRUE(table.get("a").isBoolean());
    EXPECT_TRUE(static_cast<const BooleanSet&>(table.get("a")).get(0));
    // 1.5 has an exact binary form, so plain equality holds for i and j. 123.45 has none, and the
    // decimal needs the tolerance of EXPECT_DOUBLE_EQ.
    EXPECT_EQ(static_cast<float>(table.get("i")), 1.5f);
    EXPECT_EQ(static_cast<double>(table.get("j")), 1.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(table.get("k")), 123.45);
    EXPECT_EQ(table.get("l").typeID(), 'S');
    EXPECT_EQ(static_cast<const std::string&>(table.get("l")), "hi");
    EXPECT_EQ(table.get("m").typeID(), 'x');
    // A byte array counts as a string and is read through the same conversion; only the type octet
    // 'x' sets it apart from a long string.
    EXPECT_TRUE(table.get("m").isString());
    EXPECT_FALSE(table.get("m").isInteger());
    // The explicit length keeps the leading zero octet, which would otherwise end the string at
    // once. The literal is split because "\xFFA" would be read as a single hex escape.
    EXPECT_EQ(static_cast<const std::string&>(table.get("m")), std::string("\0\xFF" "A", 3));
    EXPECT_EQ(table.get("n").typeID(), 'x');
    EXPECT_EQ(static_cast<const std::string&>(table.get("n")), "");
    const Array& array = table.get("o");
    // Fatal, because the elements at 0 and 1 are read next.
    ASSERT_EQ(array.count(), 2u);
    EXPECT_EQ(array.get(0).typeID(), 'x');
    EXPECT_EQ(static_cast<const std::string&>(array.get(0)), "*");
    EXPECT_EQ(array.get(1).typeID(), 's');
    EXPECT_EQ(static_cast<int16_t>(array.get(1)), 7);
    const Table& nested = table.get("q");
    EXPECT_EQ(static_cast<const std::string&>(nested.get("k")), "AB");
    EXPECT_TRUE(nested.get("z").isVoid());
    EXPECT_TRUE(table.get("r").isVoid());

    StringBuffer again;
    table.fill(again);
    // The bytes match only because the input already has its keys in sorted order, in the nested
    // table as well, and each kind keeps its own type octet. A table with unsorted keys would come
    // back reordered.
    EXPECT_EQ(toHex(again.bytes), toHex(hex(rabbitTable)));
}

TEST(FieldTest, ShortStringsGoIntoTablesAsLongStrings)
{
    Table table;
    table.set("k", ShortString("ab"));
    Array array;
    array.push_back(ShortString("c"));
    table.set("l", array);
    StringBuffer buffer;
    // k takes 1+1+1+4+2 = 9 bytes and l takes 1+1+1+4+6 = 13, so the count is 22 = 0x16. Both
    // strings go out as 'S' with a four-octet length; the octet 's' already means a 16-bit integer
    // to this decoder.
    table.fill(buffer);
    EXPECT_EQ(toHex(buffer.bytes),
              toHex(hex("00 00 00 16 01 6B 53 00 00 00 02 61 62 01 6C 41 00 00 00 06 53 00 00 00 01 63")));
}

// With kept set, the table must decode, print as kept and report itself incomplete. With kept
// null, decoding must throw, and consumed is not looked at.
struct MalformedCase {
    const char* name;
    const char* bytes;   // a table, followed by whatever the case needs
    const char* kept;    // the readable form of what was read, or null for "frame out of range"
    size_t consumed;     // the table's bytes: its count and 4
};

TEST(FieldTest, MalformedContentLeavesTheRestOfItsTableOut)
{
    // What survives depends on whose count is honest. A nested container whose count fits its
    // parent is kept with whatever preceded the damage, and the parent goes on after it. One whose
    // count reaches past the parent is dropped whole, along with the rest of the parent.
    const MalformedCase cases[] = {
        // byte count 5 but only 3 bytes follow: the table itself runs past the end
        {"truncated", "00 00 00 05 01 6B 74", nullptr, 0},
        {"empty input", "", nullptr, 0},
        // the 'I' value needs 4 bytes but the table's count ends after 1; the
        // bytes after the table must not be read as its value
        {"overrun", "00 00 00 04 01 6B 49 00 00 00 01 00 00", "table()", 8},
        // a: 'u' 7, then k of the unknown type 'Z': b after it is lost too
        {"unknown type", "00 00 00 0D 01 61 75 00 07 01 6B 5A 01 62 75 00 09", "table(a:numeric(7))", 17},
        {"key runs past count", "00 00 00 02 05 61 62 63 64 65 56", "table()", 6},
        // a long string claiming 4 GiB is passed over before anything is allocated
        {"huge string", "00 00 00 09 01 6B 53 FF FF FF FF 41 41", "table()", 13},
        // a: 'u' 7, then n: a table whose count 255 runs past the outer one
        {"nested count past its table", "00 00 00 0E 01 61 75 00 07 01 6E 46 00 00 00 FF 01 78",
         "table(a:numeric(7))", 18},
        // n: {a: 'u' 7, k: 'Z', b: 'u' 9}, z: 'u' 8: the outer table goes on after n
        {"unknown type nested",
         "00 00 00 19 01 6E 46 00 00 00 0D 01 61 75 00 07 01 6B 5A 01 62 75 00 09 01 7A 75 00 08",
         "table(n:table(a:numeric(7)),z:numeric(8))", 29},
        // n: ['u' 7, 'Z' ...], z: 'u' 8
        {"unknown type in an array", "00 00 00 12 01 6E 41 00 00 00 06 75 00 07 5A 01 02 01 7A 75 00 08",
         "table(n:array(numeric(7)),z:numeric(8))", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            uint64_t consumed = 0;
            Table table = decodeTable(hex(c.bytes), &consumed);
            // Fails the cases that should have thrown, and has to be fatal: the next line would
            // compare a std::string with a null pointer.
            ASSERT_NE(c.kept, nullptr) << "no exception";
            EXPECT_EQ(printed(table), c.kept);
            // The flag also has to reach the outer table when the loss lies in a nested one, as in
            // the last two cases.
            EXPECT_TRUE(table.incomplete());
            // The cursor ends right behind the table even when its content was given up early. In
            // "overrun" that is 8 of 13 bytes, so whatever follows is still read from the right
            // place.
            EXPECT_EQ(consumed, c.consumed);
            // Where the nested count was out of range, n itself was dropped and there is nothing
            // to look into. Otherwise n is a table in one case and an array in the other, and each
            // carries its own flag.
            if (table.contains("n")) {
                const Field& nested = table.get("n");
                EXPECT_TRUE(nested.isTable() ? static_cast<const Table&>(nested).incomplete()
                                             : static_cast<const Array&>(nested).incomplete());
            }
        } catch (const ProtocolException& e) {
            // Reports a throw in any case that should have kept something. The message is compared
            // literally, so rewording it in the decoder breaks this test.
            EXPECT_EQ(c.kept, nullptr);
            EXPECT_STREQ(e.what(), "frame out of range");
        }
    }
}

TEST(FieldTest, NestingBeyondTheLimitIsLeftOut)
{
    // Each level is a table with one entry "t" holding the next table.
    auto build = [](int levels) {
        // The innermost table is empty, just a zero count. The loop wraps it levels - 1 times, so
        // build(1) is these four bytes alone.
        std::string bytes = hex("00 00 00 00");
        for (int i = 1; i < levels; ++i) {
            // Key length 1, "t" and type 'F' before the table built so far. Each level adds 3 + 4
            // = 7 bytes: build(2) is 00 00 00 07 01 74 46 00 00 00 00.
            std::string entry = hex("01 74 46") + bytes;
            uint32_t size = static_cast<uint32_t>(entry.size());
            // The count in network order; each cast keeps the low 8 bits of the shifted value.
            std::string count = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                 static_cast<char>(size >> 8), static_cast<char>(size)};
            bytes = count + entry;
        }
        return bytes;
    };
    auto depth = [](const Table& table) {
        // The outermost table counts as level 1, and each "t" that is followed adds one, which
        // matches the argument of build().
        int levels = 1;
        for (const Table* level = &table; level->contains("t"); ++levels) {
            level = &static_cast<const Table&>(level->get("t"));
        }
        return levels;
    };
    uint64_t consumed = 0;
    Table full = decodeTable(build(Array::maxDepth), &consumed);
    EXPECT_FALSE(full.incomplete());
    EXPECT_EQ(depth(full), int(Array::maxDepth));
    EXPECT_EQ(consumed, build(Array::maxDepth).size());

    // One level too many: the innermost table is left out, so the depth stays at maxDepth. The
    // outermost table still reports the loss, and the bytes of the dropped level are consumed all
    // the same.
    Table deeper = decodeTable(build(Array::maxDepth + 1), &consumed);
    EXPECT_TRUE(deeper.incomplete());
    EXPECT_EQ(depth(deeper), int(Array::maxDepth));
    EXPECT_EQ(consumed, build(Array::maxDepth + 1).size());
}

TEST(FieldTest, UnknownTypeOutsideATableDecodesToNothing)
{
    ExactBytes exact(hex("5A 01"));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    EXPECT_FALSE(Field::decode(in));
    // Only the type octet is taken. An unknown type gives no clue to the length of its value, so
    // decode() cannot step over it; this is also why a container loses everything after such an
    // entry.
    EXPECT_EQ(in.consumed(), 1u);
}

TEST(FieldTest, OverlongStringsAreRefusedBeforeWriting)
{
    EXPECT_NO_THROW(ShortString(std::string(255, 'a')));
    // A short string has a single octet for its length, so 255 is the most it can hold.
    EXPECT_THROW(ShortString(std::string(256, 'a')), AMQP::Exception);
    Table table;
    EXPECT_THROW(table.set(std::string(256, 'k'), VoidField()), AMQP::Exception);
    // Keys have the same limit of 255, and a refused key must not leave a half-made entry behind.
    EXPECT_TRUE(table.empty());
    EXPECT_NO_THROW(LongString(std::string(256, 'a')));
}

TEST(BufferTest, CursorChecksBoundsBeforeReading)
{
    ExactBytes exact(hex("01 02 03"));
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    EXPECT_EQ(in.nextUint16(), 258);
    // One byte is left and two are asked for. The check comes before the cursor moves, so
    // consumed() stays at 2 and the last byte can still be read as an octet.
    EXPECT_THROW(in.nextUint16(), ProtocolException);
    EXPECT_EQ(in.consumed(), 2u);
    EXPECT_EQ(in.nextUint8(), 3);
    EXPECT_THROW(in.nextData(1), ProtocolException);

    ExactBytes ten(hex("00 01 02 03 04 05 06 07 08 09"));
    ByteBuffer whole(ten.data(), ten.size());
    // Leaves out the first 3 bytes: 10 - 3 = 7 remain, and index 0 is now the byte 03.
    ReducedBuffer reduced(whole, 3);
    EXPECT_EQ(reduced.size(), 7u);
    EXPECT_EQ(reduced.byte(0), 3);

    ByteBuffer moved(std::move(whole));
    // Moving must reset the source to size 0 so that only the new buffer still describes the
    // bytes.
    EXPECT_EQ(whole.size(), 0u);
    EXPECT_EQ(moved.size(), 10u);
}

TEST(BufferTest, WritersUseNetworkOrder)
{
    StringBuffer buffer;
    // The argument's type decides the width written, so the casts matter: 4 + 4 + 2 + 8 = 18
    // octets, with no type octets between them.
    buffer.add(uint32_t(1));
    buffer.add(1.0f);
    buffer.add(int16_t(-2));
    buffer.add(uint64_t(0x0102030405060708ULL));
    EXPECT_EQ(toHex(buffer.bytes), toHex(hex("00 00 00 01 3F 80 00 00 FF FE 01 02 03 04 05 06 07 08")));

    ExactBytes exact(buffer.bytes);
    ByteBuffer source(exact.data(), exact.size());
    InBuffer in(source);
    // Nothing in the bytes tells the widths, so the reads must follow the same types in the same
    // order as the writes.
    EXPECT_EQ(in.nextUint32(), 1u);
    EXPECT_EQ(in.nextFloat(), 1.0f);
    EXPECT_EQ(in.nextInt16(), -2);
    EXPECT_EQ(in.nextUint64(), 0x0102030405060708ULL);
}

} // namespace
