#include "json/parsed.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

using Quillmere::JSON::Data;
using Quillmere::JSON::Parsed;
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

    // Nesting deeper than the parser's 32 levels stops at the 33rd bracket.
    EXPECT_EQ(failure(std::string(33, '[') + std::string(33, ']')), "extraneous characters at offset 32");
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
