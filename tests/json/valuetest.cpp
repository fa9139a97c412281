/*
 * Checks a JSON value handle against texts and numbers worked out by hand: its numeric, truth,
 * double and text views, its lookups and edits, its cloning, and its dump into a processor. Most
 * tests build their input from a literal through parse() and then read the result back through
 * json() or a typed view. Handles share the tree they point to, so several tests change a value
 * through one handle and look at it through another. The order of those edits matters, as later
 * expectations build on earlier ones.
 */
#include "json/member.h"
#include "json/parsed.h"
#include "json/processor.h"
#include "json/value.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Data;
using Quillmere::JSON::Member;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Processor;
using Quillmere::JSON::Value;

namespace {

Value parse(char const* text) { return Parsed(text); }

// A string gives the number at its start after any blanks, or 0 if it has none. Doubles lose their
// fraction toward zero and stop at the ends of the 64-bit range, and NaN gives 0. Containers give
// 0 whatever they hold, so "[5]" is not read as 5.
TEST(Value, NumericView)
{
    struct Case {
        Value value;
        int64_t expected;
    };
    Case const cases[] = {
        {Value("-7"), -7},
        {Value("  42 apples"), 42},
        {Value("apples"), 0},
        // Beyond the 32-bit range a string reading stops at the range's ends
        // instead of keeping the low 32 bits (which would give 1).
        {Value("4294967297"), 2147483647},
        {Value("-4294967297"), -2147483648LL},
        {Value("99999999999999999999999"), 2147483647},
        {Value(-2.9), -2},
        {Value(2.9), 2},
        {Value(1e30), std::numeric_limits<int64_t>::max()},
        {Value(-1e30), std::numeric_limits<int64_t>::min()},
        {Value(std::nan("")), 0},
        {Value(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min()},
        {parse("9223372036854775807"), std::numeric_limits<int64_t>::max()},
        {Value(true), 1},
        {Value(false), 0},
        {Value(), 0},
        {parse("{\"a\":1}"), 0},
        {parse("[5]"), 0},
    };
    for (auto const& c : cases) EXPECT_EQ(c.value.numeric(), c.expected) << c.value.json();
}

// Strings are true whatever they hold, even "" and "0". Numbers go by their whole part, so 0.9 and
// -0.5 count as 0 and are false while 2.5 counts as 2. Containers are false even when filled, so
// this is no test for emptiness.
TEST(Value, TruthRule)
{
    struct Case {
        char const* text;
        bool expected;
    };
    Case const cases[] = {
        {"true", true}, {"false", false}, {"\"\"", true}, {"\"false\"", true}, {"\"0\"", true},
        {"1", true},    {"0", false},     {"0.9", false}, {"-0.5", false},    {"2.5", true},
        {"null", false}, {"{}", false},   {"[1]", false},
    };
    for (auto const& c : cases) EXPECT_EQ(static_cast<bool>(parse(c.text)), c.expected) << c.text;
}

// The expected numbers are exact in binary, so plain equality is enough. Unlike the numeric view,
// a string's exponent counts here: "2.5e1" is 25.
TEST(Value, DoubleView)
{
    EXPECT_EQ(static_cast<double>(Value("2.5e1")), 25.0);
    EXPECT_EQ(static_cast<double>(Value(3)), 3.0);
    EXPECT_EQ(static_cast<double>(Value(true)), 1.0);
    EXPECT_EQ(static_cast<double>(parse("0.125")), 0.125);
    EXPECT_EQ(static_cast<double>(parse("[]")), 0.0);
}

TEST(Value, TextsAndSizes)
{
    // A null value and a missing member both give a null pointer, not an empty string, so callers
    // must check before using the text.
    EXPECT_EQ(Value().c_str(), nullptr);
    EXPECT_EQ(parse("{}")["missing"].c_str(), nullptr);
    EXPECT_STREQ(Value("plain").c_str(), "plain");
    EXPECT_STREQ(Value(5).c_str(), "5");
    EXPECT_STREQ(parse("{\"a\":[1,\"x\"]}").c_str(), "{ \"a\": [ 1, \"x\" ] }");
    // json() writes strings as JSON, unlike c_str().
    EXPECT_STREQ(Value("say \"hi\"").json(), "\"say \\\"hi\\\"\"");
    EXPECT_STREQ(Value().json(), "null");

    // For a scalar the size is the length of its text in bytes, so "-123" has 4 and two accented
    // letters around a "t" have 2 + 1 + 2 = 5. For a container it is the number of members or
    // elements.
    EXPECT_EQ(Value().size(), 0u);
    EXPECT_EQ(Value(true).size(), 4u);
    EXPECT_EQ(parse("12.5").size(), 4u);
    EXPECT_EQ(Value(-123).size(), 4u);
    EXPECT_EQ(Value("\xc3\xa9t\xc3\xa9").size(), 5u);
    EXPECT_EQ(Value("a\0b", 3).size(), 3u);
    EXPECT_EQ(parse("{\"a\":1,\"b\":2}").size(), 2u);
    EXPECT_EQ(parse("[1,2,3]").size(), 3u);
}

TEST(Value, DoublesAreWrittenAsValidJson)
{
    struct Case {
        double value;
        char const* json;
    };
    // The library's 17 significant digits, with ".0" added only where the
    // text would otherwise read as an integer.
    Case const cases[] = {
        {2.0, "2.0"}, {0.5, "0.5"}, {-0.0, "-0.0"}, {0.1, "0.10000000000000001"},
        {1e16, "10000000000000000.0"}, {1e17, "1e+17"}, {1e300, "1.0000000000000001e+300"}, {1e-300, "1e-300"},
    };
    for (auto const& c : cases) {
        Value value(c.value);
        EXPECT_STREQ(value.json(), c.json);
        // Reading the text back must give a double again, not an integer, and the same number,
        // which 17 significant digits guarantee. Since -0.0 equals 0.0, the sign of zero is held
        // only by the text comparison above.
        Value again = Parsed(value.json());
        EXPECT_TRUE(again.isDouble()) << c.json;
        EXPECT_EQ(static_cast<double>(again), c.value) << c.json;
    }
}

// Each lookup that finds nothing gives a null value that can itself be looked into, so a chain
// needs no checks between its steps.
TEST(Value, LookupsNeverFail)
{
    Value doc = parse(R"({"a":{"b":[10,20]},"Case":1,"n":null})");
    EXPECT_EQ(doc["a"]["b"][1].numeric(), 20);
    EXPECT_EQ(doc["a"]["b"].element(0).numeric(), 10);
    EXPECT_TRUE(doc["a"]["b"][2].isNull());
    EXPECT_TRUE(doc["a"]["b"][-1].isNull());
    // The low 32 bits of 2^40 are all zero, so an index cut to 32 bits would wrongly find element
    // 0.
    EXPECT_TRUE(doc["a"]["b"].element(size_t{1} << 40).isNull());
    EXPECT_TRUE(doc["case"].isNull());
    EXPECT_TRUE(doc["a"]["b"]["x"].isNull());
    EXPECT_TRUE(doc["Case"]["x"].isNull());
    EXPECT_TRUE(doc["n"]["x"][0].isNull());
    EXPECT_TRUE(doc[0].isNull());
    EXPECT_TRUE(Value("text")[0].isNull());
}

// An array is searched by type and value, so the number 1 matches neither "1" nor 1.0. An object
// is searched by name, with a scalar turned into its text first: 5 finds "5" and true finds
// "true".
TEST(Value, Contains)
{
    Value array = parse(R"(["a","b",1,null])");
    EXPECT_TRUE(array.contains("a"));
    EXPECT_FALSE(array.contains("c"));
    EXPECT_FALSE(array.contains("1"));
    EXPECT_TRUE(array.contains(Value(1)));
    EXPECT_FALSE(array.contains(Value(1.0)));
    EXPECT_TRUE(array.contains(Value()));

    Value object = parse(R"({"a":null,"5":true,"true":0})");
    // The name decides, not what it holds: a member whose value is null is still contained.
    EXPECT_TRUE(object.contains("a"));
    EXPECT_FALSE(object.contains("b"));
    EXPECT_TRUE(object.contains(Value("a")));
    EXPECT_TRUE(object.contains(Value(5)));
    EXPECT_TRUE(object.contains(Value(true)));
    EXPECT_FALSE(object.contains(Value()));

    EXPECT_FALSE(Value("a").contains("a"));
    EXPECT_FALSE(Value().contains("a"));
}

// Members come in the order of the text, not sorted by name. On an array the callback is not
// called at all.
TEST(Value, MembersInOrder)
{
    Value object = parse(R"({"z":1,"a":2,"m":3})");
    std::vector<std::string> names;
    int64_t sum = 0;
    object.members([&](char const* name, Value const& value) {
        names.emplace_back(name);
        sum += value.numeric();
    });
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(sum, 6);

    int calls = 0;
    parse("[1,2]").members([&](char const*, Value const&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Integers and doubles differ even for the same number, and strings are compared over their full
// length, past a NUL. The order of members does not matter, that of elements does.
TEST(Value, Equals)
{
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    Case const cases[] = {
        {Value(1), Value(1.0), false},
        {Value(1), parse("1"), true},
        {Value(), parse("null"), true},
        {Value("a\0b", 3), Value("a\0c", 3), false},
        {Value("a\0b", 3), Value("a", 1), false},
        {parse(R"({"a":1,"b":[1,{"c":null}]})"), parse(R"({"b":[1,{"c":null}],"a":1})"), true},
        {parse(R"({"a":1,"b":2})"), parse(R"({"a":1,"c":2})"), false},
        {parse(R"({"a":1})"), parse(R"({"a":1,"b":2})"), false},
        {parse("[1,2]"), parse("[2,1]"), false},
        {parse("[1,[2]]"), parse("[1,[2]]"), true},
        {Value(true), Value(false), false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.a.equals(c.b), c.equal) << c.a.json() << " vs " << c.b.json();
        // Asked both ways round because a comparison that only looked up the members of one side
        // would take {"a":1} as equal to {"a":1,"b":2}.
        EXPECT_EQ(c.b.equals(c.a), c.equal) << c.b.json() << " vs " << c.a.json();
    }
}

TEST(Value, CloneShallowSharesMembersDeepDoesNot)
{
    Value source = parse(R"({"top":1,"nested":{"x":1},"list":[{"y":1}],"d":1.50})");

    Value shallow = source.clone(false);
    EXPECT_TRUE(shallow.equals(source));
    EXPECT_NE(shallow.pointer(), source.pointer());
    // This writes into the nested object that both handles share, so the source sees 2. The next
    // line replaces a member of the copy's own top level, and the source keeps its 1.
    shallow["nested"].set("x", Value(2));
    shallow.set("top", Value(2));
    EXPECT_EQ(source["nested"]["x"].numeric(), 2);
    EXPECT_EQ(source["top"].numeric(), 1);

    Value deep = source.clone(true);
    EXPECT_TRUE(deep.equals(source));
    deep["nested"].set("x", Value(3));
    deep["list"][0].set("y", Value(3));
    // Still the 2 written through the shallow copy, not the 3 just set in the deep one.
    EXPECT_EQ(source["nested"]["x"].numeric(), 2);
    EXPECT_EQ(source["list"][0]["y"].numeric(), 1);
    // Scalars keep their exact text.
    EXPECT_STREQ(deep["d"].json(), "1.50");
    EXPECT_STREQ(Value("a\0b", 3).clone(true).json(), Value("a\0b", 3).json());
    EXPECT_EQ(Value("a\0b", 3).clone(true).size(), 3u);
    EXPECT_TRUE(Value().clone(true).isNull());
}

// Replacing a member keeps its place, a new one goes to the end, and setting a null value stores a
// null instead of removing the member.
TEST(Value, SetAddsReplacesInPlaceAndShares)
{
    Value request = parse(R"({"a":1,"mime":{"x":1},"b":2})");
    request.set("mime", Value("message"));
    request.set("c", Value());
    EXPECT_STREQ(request.json(), "{ \"a\": 1, \"mime\": \"message\", \"b\": 2, \"c\": null }");

    // The stored value is shared, not copied.
    Value child = Value::newObject();
    request.set("child", child);
    child.set("k", Value(true));
    EXPECT_TRUE(static_cast<bool>(request["child"]["k"]));

    // A value reached through a lookup is the one inside the container.
    request["child"].set("j", Value(7));
    EXPECT_EQ(child["j"].numeric(), 7);
}

TEST(Value, SetOnNoObjectMakesANewObject)
{
    Value array = parse("[1,2]");
    // Copying the handle does not copy the array: both now point to the same one.
    Value other = array;
    array.set("a", Value(1));
    EXPECT_STREQ(array.json(), "{ \"a\": 1 }");
    // Only this handle changed; the old array lives on in the other one.
    EXPECT_STREQ(other.json(), "[ 1, 2 ]");

    Value null;
    null.set("x", Value("y"));
    EXPECT_STREQ(null.json(), "{ \"x\": \"y\" }");
}

TEST(Value, AppendAndRemove)
{
    Value list = parse("[1]");
    list.append(Value("two"));
    list.append(Value());
    EXPECT_STREQ(list.json(), "[ 1, \"two\", null ]");

    // Appending to something that is no array starts a new one; the old 5 is dropped, not kept as
    // first element.
    Value fresh = Value(5);
    fresh.append(Value(1));
    EXPECT_STREQ(fresh.json(), "[ 1 ]");

    Value object = parse(R"({"a":1,"b":2})");
    object.remove("a");
    object.remove("missing");
    EXPECT_STREQ(object.json(), "{ \"b\": 2 }");
    // Removing by name from an array does nothing, so its three elements stay.
    list.remove("a");
    EXPECT_EQ(list.size(), 3u);
}

TEST(Value, RefusesStringsBeyondTheLibrarysRange)
{
    char byte = 'x';
    // Only one byte stands behind the pointer, so the size must be refused before anything is
    // read. The limit itself is INT32_MAX, and this is one more.
    EXPECT_THROW(Value(&byte, static_cast<size_t>(INT32_MAX) + 1), std::runtime_error);
    EXPECT_TRUE(Value(static_cast<char const*>(nullptr)).isNull());
    EXPECT_TRUE(Value(nullptr, 3).isNull());
}

// Takes every piece in full and keeps the pieces apart as well as joined, so that both their sizes
// and the whole text can be checked.
class Collector : public Processor {
public:
    size_t process(char const* data, size_t size) override
    {
        pieces.emplace_back(data, size);
        text.append(data, size);
        return size;
    }
    std::vector<std::string> pieces;
    std::string text;
};

// Without a buffer the text is the spaced one of json(), handed over in pieces of at most 1024
// bytes. With a caller's buffer it is compact.
TEST(Value, DumpsSpacedInPiecesOrCompactThroughABuffer)
{
    Value list = Value::newArray();
    for (int i = 0; i < 1000; ++i) list.append(Value(i));
    Value doc = Value::newObject();
    doc.set("list", list);
    doc.set("s", Value("x"));

    Collector spaced;
    size_t written = doc.dumpto(spaced);
    EXPECT_EQ(written, spaced.text.size());
    EXPECT_EQ(spaced.text, doc.json());
    EXPECT_GT(spaced.pieces.size(), 1u);
    for (auto const& piece : spaced.pieces) EXPECT_LE(piece.size(), 1024u);

    Collector compact;
    // The compact text has 3908 bytes, so it cannot fit in this buffer at once and must be passed
    // on along the way.
    char buffer[16];
    doc.dumpto(compact, buffer, sizeof buffer);
    std::string expected = "{\"list\":[";
    for (int i = 0; i < 1000; ++i) {
        if (i > 0) expected += ',';
        expected += std::to_string(i);
    }
    expected += "],\"s\":\"x\"}";
    EXPECT_EQ(compact.text, expected);

    Collector null;
    Value().dumpto(null);
    EXPECT_EQ(null.text, "null");
}

TEST(Value, ProcessorExceptionsArePassedOn)
{
    class Failing : public Processor {
    public:
        size_t process(char const*, size_t) override
        {
            ++calls;
            throw std::runtime_error("disk full");
        }
        int calls = 0;
    };
    // A thousand strings make a text of many pieces, so the single call counted below shows that
    // nothing more is handed over after the exception.
    Value list = Value::newArray();
    for (int i = 0; i < 1000; ++i) list.append(Value("some text"));
    Failing failing;
    EXPECT_THROW(list.dumpto(failing), std::runtime_error);
    EXPECT_EQ(failing.calls, 1);
}

TEST(Member, ReadsAndSetsOneMember)
{
    Value settings = parse(R"({"width":600})");
    Member<char const*> width(settings, "width");
    EXPECT_EQ(Value(width).numeric(), 600);
    width = Value(480);
    EXPECT_EQ(settings["width"].numeric(), 480);

    // Binding to a name that is missing does not create the member; only an assignment does.
    Member<char const*> height(settings, "height");
    EXPECT_FALSE(height.exists());
    // Assigning one member to another copies the value into "height". If it rebound the left side
    // to "width" instead, settings would still have no "height".
    height = width;
    EXPECT_EQ(settings["height"].numeric(), 480);
}

} // namespace
