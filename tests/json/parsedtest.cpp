#include "json/parsed.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

using Quillmere::JSON::Data;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;

namespace {

std::string failure(std::string const& text)
{
    try {
        Parsed parsed(text);
        return "no failure";
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

TEST(Parsed, TextsAndTheirSpacedForm)
{
    struct Case {
        char const* text;
        Data::Type type;
        char const* json;
    };
    Case const cases[] = {
        // A bare number is only complete once the text ends.
        {"123", Data::typeInteger, "123"},
        {" -7 ", Data::typeInteger, "-7"},
        {"true", Data::typeBoolean, "true"},
        {"null", Data::typeNull, "null"},
        {"\"abc\"", Data::typeString, "\"abc\""},
        {"{\"a\":1,\"b\":[true,false,null],\"c\":{}}", Data::typeObject, "{ \"a\": 1, \"b\": [ true, false, null ], \"c\": { } }"},
        {"  [ 1 ,2 ]\n", Data::typeArray, "[ 1, 2 ]"},
        // Numbers at the limits of the 64-bit integer, and doubles keeping
        // the text they were read from.
        {"[9223372036854775807,-9223372036854775808,0.1,1.50,-0.0,1e-300]", Data::typeArray,
         "[ 9223372036854775807, -9223372036854775808, 0.1, 1.50, -0.0, 1e-300 ]"},
        // A member given twice keeps its last value.
        {"{\"a\":1,\"a\":2}", Data::typeObject, "{ \"a\": 2 }"},
    };
    for (auto const& c : cases) {
        Value value = Parsed(c.text);
        EXPECT_EQ(value.type(), c.type) << c.text;
        EXPECT_STREQ(value.json(), c.json) << c.text;
    }
}

TEST(Parsed, EmptyBlankAndUnfinishedTextsAreNull)
{
    for (char const* text : {"", "   ", "\n\t", "[1,2", "{\"a\":1", "\"abc"}) {
        Value value;
        EXPECT_NO_THROW(value = Parsed(text)) << text;
        EXPECT_TRUE(value.isNull()) << text;
    }
    EXPECT_TRUE(Parsed(static_cast<char const*>(nullptr)).value().isNull());
    EXPECT_TRUE(Parsed(nullptr, 5).value().isNull());
}

TEST(Parsed, StrictFormRefusesUnfinishedTexts)
{
    // A text cut off inside a value it has begun is an error, with the
    // offset where the text ended.
    struct Case {
        char const* text;
        char const* message;
    };
    Case const unfinished[] = {
        {"[1,2", "unexpected end of JSON text at offset 4"},
        {"{\"a\":", "unexpected end of JSON text at offset 5"},
        {"{\"a\":1", "unexpected end of JSON text at offset 6"},
        {"\"abc", "unexpected end of JSON text at offset 4"},
        {"{\"mime\":{\"subject\":\"Hi\"}", "unexpected end of JSON text at offset 24"},
        {" [ ", "unexpected end of JSON text at offset 3"},
        {"tru", "unexpected end of JSON text at offset 3"},
    };
    for (auto const& c : unfinished) {
        std::string message = "no failure";
        try {
            Parsed parsed(c.text, std::strlen(c.text), Parsed::strict);
        } catch (std::runtime_error const& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }

    // Complete texts read as in the lenient form, a bare number included;
    // no value begun (empty, blanks) is still null; other faults keep
    // their own message.
    struct Complete {
        char const* text;
        char const* json;
    };
    Complete const complete[] = {
        {"", "null"}, {" \n\t\r", "null"}, {"null", "null"}, {"12", "12"}, {"[1,2]", "[ 1, 2 ]"},
        {"{\"a\":{}}", "{ \"a\": { } }"},
    };
    for (auto const& c : complete) {
        Value value;
        ASSERT_NO_THROW(value = Parsed(c.text, std::strlen(c.text), Parsed::strict)) << c.text;
        EXPECT_STREQ(value.json(), c.json) << c.text;
    }
    EXPECT_THROW(Parsed("[1 2]", 5, Parsed::strict), std::runtime_error);
    try {
        Parsed parsed("{} x", 4, Parsed::strict);
        ADD_FAILURE() << "no failure";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "extraneous characters at offset 3");
    }
}

TEST(Parsed, MalformedTextsReportWhereReadingStopped)
{
    struct Case {
        char const* text;
        char const* message;
    };
    Case const cases[] = {
        {"12 34", "extraneous characters at offset 3"},
        {"{} x", "extraneous characters at offset 3"},
        {"{\"a\" 1}", "extraneous characters at offset 5"},
        {"[1 2]", "extraneous characters at offset 3"},
        {"[true false]", "extraneous characters at offset 6"},
        {"\"\\x\"", "extraneous characters at offset 2"},
        {"]", "extraneous characters at offset 0"},
    };
    for (auto const& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// `depth` values nested inside one another, the innermost the number 7:
// arrays ("[[7]]" is 3 deep) or objects of one member "k".
std::string nested(size_t depth, bool objects)
{
    std::string text;
    text.reserve(depth * 6);
    for (size_t level = 1; level < depth; ++level) text += objects ? "{\"k\":" : "[";
    text += "7";
    for (size_t level = 1; level < depth; ++level) text += objects ? "}" : "]";
    return text;
}

TEST(Parsed, NestingUpToAThousandLevels)
{
    // Nested up to 1000 values deep, the innermost counted, a text reads;
    // one level more is refused where the first value too deep begins: in
    // arrays at byte 1000 (after 1000 brackets), in objects at byte 5000
    // (after 1000 openings of 5 bytes).
    struct Case {
        size_t depth;
        char const* arrays;  // the failure, or "" when the text reads
        char const* objects;
    };
    Case const cases[] = {
        {31, "", ""},
        {32, "", ""},
        {33, "", ""},
        {500, "", ""},
        {1000, "", ""},
        {1001, "JSON text nested too deeply at offset 1000", "JSON text nested too deeply at offset 5000"},
        {1000000, "JSON text nested too deeply at offset 1000", "JSON text nested too deeply at offset 5000"},
    };
    for (auto const& c : cases) {
        for (bool objects : {false, true}) {
            std::string const text = nested(c.depth, objects);
            std::string const expected = objects ? c.objects : c.arrays;
            SCOPED_TRACE(std::to_string(c.depth) + (objects ? " objects" : " arrays"));
            if (!expected.empty()) {
                EXPECT_EQ(failure(text), expected);
                continue;
            }
            Value value;
            ASSERT_NO_THROW(value = Parsed(text));
            // Every level is there, the number at the bottom.
            for (size_t level = 1; level < c.depth; ++level) value = objects ? value["k"] : value[0];
            EXPECT_TRUE(value.isInteger());
            EXPECT_EQ(value.numeric(), 7);
        }
    }
    // The strict and bounded forms refuse the same way, also a text left
    // open (nothing past the first value too deep is read).
    std::string const open(1000000, '[');
    for (std::string const& text : {open, nested(1001, false)}) {
        try {
            Parsed parsed(text.data(), text.size(), Parsed::strict, Parsed::Bound{1000000, Tokenizer::unbounded});
            ADD_FAILURE() << "no failure";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "JSON text nested too deeply at offset 1000");
        }
    }
}

// The failure of the bounded form for `text`, "" when it parses.
std::string bounded(std::string const& text, size_t values)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    try {
        Parsed parsed(bytes.get(), text.size(), Parsed::strict, Parsed::Bound{values, Tokenizer::unbounded});
        return "";
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

TEST(Parsed, BoundRefusesTextsWithMoreValues)
{
    // An array of n zeros holds n + 1 values.
    auto const zeros = [](size_t n) {
        std::string text = "[";
        for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
        return text + "]";
    };
    // Just under, at and over a bound of 1000, in arrays and objects
    // (member names are no values: an object of n members holds n + 1).
    auto const members = [](size_t n) {
        std::string text = "{";
        for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\" : true";
        return text + "}";
    };
    std::string const over = "JSON text holds more than 1000 values";
    struct Case {
        std::string text;
        std::string failure;
    };
    Case const cases[] = {
        {zeros(998), ""},
        {zeros(999), ""},
        {zeros(1000), over},
        {members(999), ""},
        {members(1000), over},
        // Strings full of commas, brackets, colons and escaped quotes count
        // once each: 3 values here, whatever their content.
        {"[\"" + std::string(5000, ',') + "\",\"" + std::string(5000, '[') + ":\\\",0,0\"]", ""},
        // 998 zeros and a string that an escaped quote keeps open past its
        // false end: 1000 values. Taking the escaped quote for the end would
        // count the 1501 values after it.
        {"[" + zeros(998).substr(1, zeros(998).size() - 2) + ",\"\\\"" + zeros(1500) + "\"]", ""},
        // An escaped backslash leaves the quote after it to end the string
        // (in single quotes too): the 999 zeros after it count, 1001 values.
        {"['\\\\'," + zeros(999).substr(1), over},
        {"[\"\\\\\"," + zeros(999).substr(1), over},
        // Blocks of text as long as attachments are one value each.
        {"{\"data\":\"" + std::string(5 << 20, 'A') + "\"}", ""},
        // The bound is checked before the parser reads a byte: this text
        // would fail at its first byte, and is refused for its count.
        {"]" + zeros(1000), over},
        // Values hidden by a comment are no values; a comment does not
        // hide values from the count.
        {"[1 /* " + zeros(2000) + " */]", ""},
        {"[1 /* **/ " + zeros(2000) + " */]", ""},
        {"[1 /***/ " + zeros(2000) + " */]", ""},
        {"[1 /* ***/ ," + zeros(1000) + " ]", over},
    };
    for (auto const& c : cases) EXPECT_EQ(bounded(c.text, 1000), c.failure) << c.text.substr(0, 80);

    // A text within the bound parses to the same value as without one.
    std::string const within = zeros(999);
    Value const value = Parsed(within.data(), within.size(), Parsed::strict, Parsed::Bound{1000, Tokenizer::unbounded});
    EXPECT_EQ(value.size(), 999u);
    EXPECT_EQ(value[998].numeric(), 0);
    // The other failures keep their texts.
    EXPECT_EQ(bounded("[1,2", 1000), "unexpected end of JSON text at offset 4");
    EXPECT_EQ(bounded("[1 2]", 1000), "extraneous characters at offset 3");
}

TEST(Parsed, BoundRefusesObjectsOfTooManyMembers)
{
    // An object of n members costs 0 + 1 + ... + (n - 1) = n(n - 1) / 2
    // comparisons: 4851 for 99, 4950 for 100, 5050 for 101; several
    // objects add up (110 of 10 members: 4950).
    auto const object = [](size_t n) {
        std::string text = "{";
        for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":0";
        return text + "}";
    };
    // The same with a comment before every colon.
    auto const commented = [](size_t n) {
        std::string text = "{";
        for (size_t i = 0; i < n; ++i) text += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\" /* : */ :0";
        return text + "}";
    };
    auto const objects = [&](size_t count) {
        std::string text = "[";
        for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + object(10);
        return text + "]";
    };
    std::string const over = "JSON text holds objects of too many members: more than 4950 member comparisons";
    struct Case {
        std::string text;
        std::string failure;
    };
    Case const cases[] = {
        {object(99), ""},     {object(100), ""},     {object(101), over},
        {objects(110), ""},   {objects(111), over},  {commented(100), ""},
        {commented(101), over},
    };
    for (auto const& c : cases) {
        auto bytes = std::make_unique<char[]>(c.text.size());
        std::memcpy(bytes.get(), c.text.data(), c.text.size());
        std::string failure;
        try {
            Parsed parsed(bytes.get(), c.text.size(), Parsed::strict, Parsed::Bound{1000000, 4950});
        } catch (std::runtime_error const& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, c.failure) << c.text.substr(0, 80);
    }
}

TEST(Parsed, ReadsOnlyTheBytesItIsGiven)
{
    // Exactly three bytes on the heap, no NUL after them: reading one byte
    // more would be caught by the address sanitizer.
    auto text = std::make_unique<char[]>(3);
    std::memcpy(text.get(), "123", 3);
    EXPECT_EQ(Value(Parsed(text.get(), 3)).numeric(), 123);
    EXPECT_EQ(Value(Parsed(text.get(), 2)).numeric(), 12);
    // A size of 0 is the empty text, never "up to the first NUL".
    EXPECT_TRUE(Parsed(text.get(), 0).value().isNull());
    EXPECT_TRUE(Parsed(std::string()).value().isNull());

    // A NUL inside the given bytes stops the parser like any other bad byte.
    EXPECT_EQ(failure(std::string("12\0 34", 6)), "extraneous characters at offset 2");
}

TEST(Parsed, RefusesTextsBeyondTheParsersRange)
{
    // The size is checked before a byte is read.
    char byte = '1';
    size_t size = static_cast<size_t>(INT_MAX) + 1;
    try {
        Parsed parsed(&byte, size);
        FAIL() << "no failure";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "JSON text of 2147483648 bytes is too long");
    }
}

TEST(Parsed, StringsWithEscapesAndUtf8)
{
    Value value = Parsed(R"({"s":"tab\there, quote\" backslash\\ slash\/ \u00e9\ud83d\ude00 é"})");
    Value s = value["s"];
    // U+00E9 is C3 A9 in UTF-8; U+1F600 (the surrogate pair D83D DE00) is
    // F0 9F 98 80; the literal é stays as its two bytes.
    EXPECT_EQ(std::string(s.c_str(), s.size()), "tab\there, quote\" backslash\\ slash/ \xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9");
    EXPECT_EQ(s.size(), 44u);

    // Written back: quote, backslash, slash and control characters escaped,
    // UTF-8 bytes as they are.
    EXPECT_STREQ(value.json(), "{ \"s\": \"tab\\there, quote\\\" backslash\\\\ slash\\/ \xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9\" }");

    Value control = Parsed("\"\\u0001\\n\"");
    EXPECT_STREQ(control.json(), "\"\\u0001\\n\"");
    EXPECT_EQ(control.size(), 2u);
}

TEST(Parsed, RoundTripsThroughItsOwnText)
{
    char const* text = R"({"subject":"Hi \"there\"","to":[{"name":"Ann","email":"ann@example.org"}],)"
                       R"("version":23,"ratio":0.25,"big":-9223372036854775808,"flag":false,"none":null,)"
                       R"("nested":{"a":[[],{},[1,[2,[3]]]]}})";
    Value first = Parsed(text);
    std::string written = first.json();
    Value second = Parsed(written);
    EXPECT_TRUE(first.equals(second));
    EXPECT_EQ(written, second.json());
}

TEST(Parsed, ValuesOutliveTheParse)
{
    Value member;
    {
        Parsed parsed("{\"a\":{\"b\":[1,2,3]}}");
        member = parsed.value()["a"]["b"];
    }
    // The parsed object is gone; the member keeps its own reference.
    ASSERT_TRUE(member.isArray());
    EXPECT_EQ(member[2].numeric(), 3);
}

} // namespace
