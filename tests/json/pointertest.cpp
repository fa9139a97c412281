// JSON Pointers (RFC 6901): parsing and escapes, array indexes in their
// strict form, reading locations (the RFC's own examples), and set(), which
// builds the path it lacks.

#include "json/parsed.h"
#include "json/pointer.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Pointer;
using Quillmere::JSON::Value;

namespace {

Value parse(char const* text)
{
    return Parsed(text).value();
}

std::vector<std::string> tokens(Pointer const& pointer)
{
    std::vector<std::string> result;
    for (Pointer::Part const& part : pointer.parts()) result.push_back(part.token());
    return result;
}

TEST(Pointer, Parsing)
{
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    Case const cases[] = {
        {"", {}},
        {"/", {""}},
        {"//", {"", ""}},
        {"/foo/0", {"foo", "0"}},
        {"/a~1b", {"a/b"}},
        // "~01" is "~" then "1", never "/"; both escapes in one token.
        {"/~01", {"~1"}},
        {"/x~00", {"x~0"}},
        {"/~1~0~1", {"/~/"}},
        {std::string("/a\0b", 4), {std::string("a\0b", 3)}},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        Pointer const pointer(test.text);
        EXPECT_EQ(tokens(pointer), test.tokens);
        // Written out again, it is the same pointer.
        EXPECT_EQ(pointer.text(), test.text);
    }
    for (char const* invalid : {"a/b", "#/a", "/~", "/a~2", "/~a", "/a~"}) {
        SCOPED_TRACE(invalid);
        try {
            Pointer pointer(invalid);
            ADD_FAILURE() << "parsed";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Invalid JSON pointer");
        }
    }
    EXPECT_TRUE(Pointer(nullptr).empty());
}

TEST(Pointer, ArrayIndexes)
{
    struct Case {
        char const* token;
        int index;
    };
    // Only "0" and digits without a leading zero; nothing wraps around.
    Case const cases[] = {
        {"0", 0},           {"7", 7},   {"10", 10},  {"2147483647", INT_MAX}, {"", -1},           {"-", -1},
        {"01", -1},         {"00", -1}, {"-1", -1},  {"+1", -1},              {"1.0", -1},        {"1e3", -1},
        {" 1", -1},         {"1 ", -1}, {"0x1", -1}, {"2147483648", -1},      {"4294967296", -1}, {"4294967297", -1},
        {"99999999999999999999", -1},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.token);
        EXPECT_EQ(Pointer(std::string("/") + test.token).parts()[0].index(), test.index);
    }
}

// RFC 6901, section 5.
TEST(Pointer, ExamplesOfTheRfc)
{
    Value const document = parse(R"({"foo": ["bar", "baz"], "": 0, "a/b": 1, "c%d": 2, "e^f": 3, "g|h": 4,
                                     "i\\j": 5, "k\"l": 6, " ": 7, "m~n": 8})");
    EXPECT_EQ(Pointer("").apply(document).pointer(), document.pointer());
    struct Case {
        char const* pointer;
        char const* json;
    };
    Case const cases[] = {
        {"/foo", "[ \"bar\", \"baz\" ]"}, {"/foo/0", "\"bar\""}, {"/", "0"},     {"/a~1b", "1"},
        {"/c%d", "2"},                    {"/e^f", "3"},         {"/g|h", "4"},  {"/i\\j", "5"},
        {"/k\"l", "6"},                   {"/ ", "7"},           {"/m~0n", "8"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.pointer);
        Pointer const pointer(test.pointer);
        EXPECT_TRUE(pointer.match(document));
        EXPECT_STREQ(document.get(pointer).json(), test.json);
        EXPECT_STREQ(Value(document, pointer).json(), test.json);
    }
}

TEST(Pointer, LocationsThatDoNotExist)
{
    Value const document = parse(R"({"foo": ["bar", "baz"], "a": null, "o": {"0": "zero"}})");
    // An index is read only in its strict form; "-" is the place after the
    // last element, which holds nothing; a NUL byte ends no member name
    // early.
    for (std::string const text : {"/foo/", "/foo/01", "/foo/-1", "/foo/-", "/foo/2", "/foo/4294967296",
                                   "/foo/x", "/bar", "/a/b", "/foo/0/x"}) {
        SCOPED_TRACE(text);
        Pointer const pointer(text);
        EXPECT_FALSE(pointer.match(document));
        EXPECT_TRUE(document.get(pointer).isNull());
        try {
            Value value(document, pointer);
            ADD_FAILURE() << "found " << value.json();
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Input document did not match with JSON pointer");
        }
    }
    EXPECT_FALSE(Pointer(std::string("/a\0b", 4)).match(parse(R"({"a": 1})")));
    // A member holding null exists; an object's member named "0" is found
    // by name.
    EXPECT_TRUE(Pointer("/a").match(document));
    EXPECT_TRUE(Value(document, Pointer("/a")).isNull());
    EXPECT_STREQ(document.get(Pointer("/o/0")).c_str(), "zero");
}

TEST(Pointer, SetBuildsThePath)
{
    struct Case {
        char const* document;
        char const* pointer;
        char const* result;
    };
    // The result as compact JSON; the value set is always "v".
    Case const cases[] = {
        {"{}", "/a/0", R"({"a":["v"]})"},
        {R"({"a":{}})", "/a/0", R"({"a":["v"]})"},
        {R"({"a":{"b":1}})", "/a/c/d", R"({"a":{"b":1,"c":{"d":"v"}}})"},
        {R"({"list":["a","b"]})", "/list/5", R"({"list":["a","b",null,null,null,"v"]})"},
        {R"({"list":["a","b"]})", "/list/0", R"({"list":["v","b"]})"},
        {R"({"list":["a"]})", "/list/-", R"({"list":["a","v"]})"},
        {R"({"list":["a"]})", "/list/-/x", R"({"list":["a",{"x":"v"}]})"},
        // Tokens that are no index call for objects.
        {"{}", "/a/01", R"({"a":{"01":"v"}})"},
        {"{}", "/a/", R"({"a":{"":"v"}})"},
        // The value itself becomes the container the first token calls for.
        {"5", "/x", R"({"x":"v"})"},
        {R"({"a":1})", "/0", R"(["v"])"},
        // A scalar on the way is replaced.
        {R"({"a":1})", "/a/b", R"({"a":{"b":"v"}})"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(std::string(test.document) + " " + test.pointer);
        Value document = parse(test.document);
        EXPECT_TRUE(document.set(Pointer(test.pointer), Value("v")));
        EXPECT_TRUE(document.equals(parse(test.result))) << document.json();
    }
}

TEST(Pointer, SetRefusesWithoutChangingAnything)
{
    char const* const original = R"({"list":["a","b"],"o":{}})";
    // Gaps beyond the limit, member names with a NUL byte, the whole value:
    // nothing is built, not even the containers on the way.
    for (std::string const& text : {std::string("/list/1027"), std::string("/list/2000000000"),
                                   std::string("/new/5000"), std::string("/o/x\0y", 6),
                                   std::string("/o/n/x\0y", 8), std::string("")}) {
        SCOPED_TRACE(text);
        Value document = parse(original);
        EXPECT_FALSE(document.set(Pointer(text), Value("v")));
        EXPECT_TRUE(document.equals(parse(original))) << document.json();
    }
    Value document = parse(original);
    EXPECT_TRUE(document.set(Pointer("/list/1026"), Value("v")));
    EXPECT_EQ(document.get("list").size(), 1027U);
}

} // namespace
