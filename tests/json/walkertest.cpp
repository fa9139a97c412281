// The walk over a JSON text that builds nothing: it meets the values and
// names a parse reads, in their order, and reads a string's contents as
// the parse does, escapes decoded (the expected bytes are the escapes'
// code points in UTF-8, written out by hand; the parse itself is asked as
// well).

#include "json/parsed.h"
#include "json/walker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::JSON::Walker;

namespace {

// Writes down what the walk meets: "[" and "{", "]" and "}", a scalar's
// bytes, a string value as s(contents), a name as n(name); ends the walk
// after `stop` pieces.
struct Log {
    size_t stop = SIZE_MAX;
    std::string text;
    std::string buffer;

    bool add(std::string const& piece)
    {
        text += piece;
        return --stop != 0;
    }
    bool open(char bracket, char const*) { return add(std::string(1, bracket)); }
    bool close(char const* at) { return add(std::string(1, *at)); }
    bool scalar(std::string_view bytes) { return add(std::string(bytes) + " "); }
    bool string(Walker::String const& value) { return add("s(" + std::string(value.read(buffer)) + ")"); }
    bool member(Walker::String const& name) { return add("n(" + std::string(name.name(buffer)) + ")"); }
};

// The walk of exactly the bytes of `text` (a heap block of that size, so
// that a read past its end is caught by the address sanitizer).
std::string walked(std::string const& text, size_t stop = SIZE_MAX)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    Log log;
    log.stop = stop;
    Walker::walk(bytes.get(), text.size(), log);
    return log.text;
}

TEST(Walker, MeetsValuesAndNamesInTheirOrder)
{
    struct Case {
        char const* text;
        char const* walked;
    };
    Case const cases[] = {
        {"", ""},
        {" 12 ", "12 "},
        {R"({"a":[1,true,null],"b":{}})", "{n(a)[1 true null ]n(b){}}"},
        // Single quotes, and comments between a name and its colon.
        {"{'a' /* : */ : 'x', \"b\" // c\n : -1.5e3}", "{n(a)s(x)n(b)-1.5e3 }"},
        // Brackets, commas and colons inside strings are contents.
        {R"(["a,b]}[{:", "\"q\""])", R"([s(a,b]}[{:)s("q")])"},
        // Not checked against the grammar: a text the parse refuses is
        // walked as far as it goes (a string without a colon after it is
        // a value).
        {R"({"a" 1 : ])", "{s(a)1 ]"},
        // A string left open runs to the end.
        {R"(["ab)", "[s(ab)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(walked(c.text), c.walked);
    }
}

TEST(Walker, EndsWhereTheVisitorSays)
{
    EXPECT_EQ(walked(R"({"a":[1,2,3]})", 4), "{n(a)[1 ");
    EXPECT_EQ(walked(R"({"a":[1,2,3]})", 1), "{");
}

// A string's contents as the parse reads them: each written once as the
// bytes it stands for, and asked of the parse as well.
TEST(Walker, ReadsStringsAsTheParseDoes)
{
    struct Case {
        char const* written;
        std::string read;
    };
    Case const cases[] = {
        {"plain", "plain"},
        {R"(\"\\\/)", "\"\\/"},
        {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        // "<b>" with its "<" escaped, and a variable's "$".
        {R"(\u003cb>)", "<b>"},
        {R"({\u0024v})", "{$v}"},
        // U+00E9, U+20AC, and U+1F600 written as a pair of surrogates.
        {R"(\u00e9\u20AC)", "\xC3\xA9\xE2\x82\xAC"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        // A surrogate alone is U+FFFD; so is a high one before a non-low.
        {R"(a\udc00b)", "a\xEF\xBF\xBD" "b"},
        {R"(\ud83dx)", "\xEF\xBF\xBDx"},
        {R"(\ud83d\u0041)", "\xEF\xBF\xBD" "A"},
        {R"(a\u0000b)", std::string("a\0b", 3)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.written);
        std::string buffer;
        Walker::String const string(c.written, true);
        EXPECT_EQ(string.read(buffer), c.read);
        EXPECT_EQ(string.escaped(), std::strchr(c.written, '\\') != nullptr);
        std::string const text = std::string("\"") + c.written + "\"";
        Value const parsed = Parsed(text);
        EXPECT_EQ(std::string(parsed.c_str(), parsed.size()), c.read);
    }
}

// A name is cut at its first NUL, as the parse keeps names; an escape the
// parse refuses ends the decoding.
TEST(Walker, ReadsNamesAndStopsAtRefusedEscapes)
{
    std::string buffer;
    EXPECT_EQ(Walker::String(R"(d\u0061ta\u0000x)", true).name(buffer), "data");
    EXPECT_EQ(Walker::String(R"(data)", true).name(buffer), "data");
    EXPECT_EQ(Walker::String(R"(ab\q)", true).read(buffer), "ab");
    EXPECT_EQ(Walker::String(R"(ab\u00)", true).read(buffer), "ab");
    EXPECT_EQ(Walker::String(R"(ab\u00zz)", true).read(buffer), "ab");
    EXPECT_EQ(Walker::String(R"(ab\)", true).read(buffer), "ab");
    // The buffer is reused from string to string.
    EXPECT_EQ(Walker::String(R"(\u0041)", true).read(buffer), "A");
}

// Its bytes as written, with their quotes as they stand in the text.
TEST(Walker, ShowsAStringAsWritten)
{
    struct Quoted {
        std::string quoted;
        bool string(Walker::String const& value)
        {
            quoted += std::string(value.quoted()) + "|" + std::string(value.written()) + " ";
            return true;
        }
        bool open(char, char const*) { return true; }
        bool close(char const*) { return true; }
        bool scalar(std::string_view) { return true; }
        bool member(Walker::String const&) { return true; }
    };
    std::string const text = R"(["a\u0041",'b',"open)";
    Quoted quoted;
    Walker::walk(text.data(), text.size(), quoted);
    EXPECT_EQ(quoted.quoted, R"("a\u0041"|a\u0041 'b'|b "open|open )");
}

} // namespace
