// The count of values that bounds what a text may cost before it is parsed:
// counted by hand for each text, it must delimit strings and comments as
// the parser does, so that nothing inside them counts and nothing outside
// hides from the count.

#include "json/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using Quillmere::JSON::Tokenizer;

namespace {

// The count of exactly the bytes of `text` (a heap block of that size, so
// that a read past its end is caught by the address sanitizer).
Tokenizer::Cost cost(std::string const& text, Tokenizer::Cost stop = {})
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return Tokenizer::cost(bytes.get(), text.size(), stop);
}

size_t count(std::string const& text, size_t stop = Tokenizer::unbounded) { return cost(text, {stop}).values; }

TEST(Tokenizer, CountsValuesOutsideStringsAndComments)
{
    struct Case {
        char const* text;
        size_t values;
    };
    Case const cases[] = {
        {"", 0},
        {" \n\t", 0},
        {"0", 1},
        {"-12.5e+3", 1},
        {"[]", 1},
        {"[0,0,0]", 4},
        {" [ 1 , 2 ] ", 3},
        // The object, 1, the array, true and null; names are no values.
        {R"({"a":1,"b":[true,null]})", 5},
        {R"({"a" : "b"})", 2},
        {"{'a':'b'}", 2},
        // A comment may stand between a name and its colon.
        {"{\"a\"/* : */:1, \"b\" // \"\n:2}", 3},
        {R"([{},[],"",{"":{}}])", 6},
        // Commas, brackets and colons inside strings count nothing.
        {R"("a,b]}[{:")", 1},
        {R"(["x,y", "[1,2]", "{\"a\":1}"])", 4},
        {R"(['[0,0]', "'0,0'"])", 3},
        // An escaped quote does not end its string; an escaped backslash
        // before a quote does not keep it open.
        {R"(["a\",0,0,[",1])", 3},
        {R"(["a\\",0])", 3},
        {R"(["\\\"],[0,0",1])", 3},
        {R"(['it\'s,0',1])", 3},
        // A string left open runs to the end.
        {R"(["abc,0,0)", 2},
        {R"([1,"abc\")", 3},
        // Comments count nothing, quotes in them included; the parser takes
        // the byte after a star with it, so "/* **/" stays open.
        {"[1/* \", 0, 0 */,2]", 3},
        {"[1, // \" 0, 0\n2]", 3},
        {"[1 /***/ ,0,0]", 2},
        {"[1 /* ***/ ,0,0]", 4},
        {"[1 /* **/ ,0,0 */ ,0]", 3},
        // Tokens the parser refuses still count, once per run.
        {"[tru3, x, /, 1/2]", 5},
        {"12 34", 2},
    };
    for (auto const& c : cases) EXPECT_EQ(count(c.text), c.values) << c.text;
    // A NUL byte outside a string is a token like any other byte.
    EXPECT_EQ(count(std::string("[1,\0,2]", 7)), 4u);
    EXPECT_EQ(Tokenizer::cost(nullptr, 5).values, 0u);
}

TEST(Tokenizer, CountsTheComparisonsOfMemberNames)
{
    // The n-th name of an object is compared with the n - 1 before it;
    // every 256 bytes of a name count once more.
    std::string const x255(255, 'x');
    std::string const x256(256, 'x');
    struct Case {
        std::string text;
        size_t comparisons;
    };
    Case const cases[] = {
        {"{}", 0},
        {R"({"a":1})", 0},
        {R"({"a":1,"b":2,"c":3})", 0 + 1 + 2},
        {R"({"a":1,"b":2,"c":3,"d":4})", 0 + 1 + 2 + 3},
        {"{'a':1 , 'b' :2, \"c\"\n:3}", 3},
        {"{\"a\"/**/:1,\"b\" /* \" */ :2, \"c\" // x\n :3}", 3},
        // Each object counts its own names.
        {R"({"a":{"x":1,"y":2,"z":3},"b":3})", 3 + 1},
        {R"([{"a":1,"b":2},{"c":3,"d":4},{"e":5}])", 1 + 1},
        // A name given twice is compared like any other.
        {R"({"a":1,"a":2,"a":3})", 3},
        // Long names: one more comparison for every 256 bytes.
        {"{\"a\":1,\"" + x255 + "\":2}", 1},
        {"{\"a\":1,\"" + x256 + "\":2}", 2},
        {"{\"a\":1,\"b\":2,\"" + x256 + x256 + "\":2}", 1 + 2 * 3},
        // Names count where the parser would add them: not in strings, not
        // outside objects, not in objects too deep to be read (1000 levels
        // are read, the object is at 1000 and 1001 here).
        {R"(["{\"a\":1,\"b\":2}"])", 0},
        {R"("a":1)", 0},
        {std::string(999, '[') + R"({"a":1,"b":2})" + std::string(999, ']'), 1},
        {std::string(1000, '[') + R"({"a":1,"b":2})" + std::string(1000, ']'), 0},
        {std::string(1000, '[') + R"({"a":1,"b":2})" + std::string(1000, ']') + R"({"a":1,"b":2})", 1},
    };
    for (auto const& c : cases) EXPECT_EQ(cost(c.text).comparisons, c.comparisons) << c.text.substr(0, 80);
}

TEST(Tokenizer, CountingStopsOncePastTheStop)
{
    // Stopped as soon as the count passes: the answer is above the stop,
    // and a stop at or above the count changes nothing.
    std::string const text = "[0,0,0,0,0,0,0,0,0]";
    EXPECT_EQ(count(text), 10u);
    EXPECT_EQ(count(text, 10), 10u);
    EXPECT_GT(count(text, 9), 9u);
    EXPECT_GT(count(text, 0), 0u);

    // 0 + 1 + 2 + 3 + 4 comparisons: stopped after the fifth name at the
    // latest once past 6.
    std::string const object = R"({"a":1,"b":2,"c":3,"d":4,"e":5})";
    EXPECT_EQ(cost(object).comparisons, 10u);
    EXPECT_EQ(cost(object, {Tokenizer::unbounded, 10}).comparisons, 10u);
    EXPECT_GT(cost(object, {Tokenizer::unbounded, 9}).comparisons, 9u);
    EXPECT_GT(cost(object, {Tokenizer::unbounded, 0}).comparisons, 0u);
}

} // namespace
