// The spaced text of a value, measured and written by the program itself,
// against the library's own writing of it (Value::json()): every kind of
// scalar (doubles read from text, made by the program, and made by the
// library without a text), strings of every byte, names that need escapes,
// empty and nested containers, members removed, values nested as deep as a
// request may, and random values; and the measure that stops once past a
// bound.

#include "json/escape.h"
#include "json/function.h"
#include "json/parsed.h"
#include "json/spaced.h"
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

using Quillmere::JSON::appendSpaced;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::spacedSize;
using Quillmere::JSON::Value;

namespace {

// The program writes and measures what the library writes.
void same(Value const& value, std::string const& label)
{
    std::string const expected = value.json();
    std::string written = "x";
    appendSpaced(written, value);
    EXPECT_EQ(written, "x" + expected) << label;
    EXPECT_EQ(spacedSize(value), expected.size()) << label;
}

TEST(SpacedText, WritesEveryKindOfValueAsTheLibraryDoes)
{
    char const* const texts[] = {
        "null", "true", "false", "0", "-17", "9223372036854775807", "-9223372036854775808",
        "1.5", "0.1", "1e5", "1E+05", "-0.0", "3.0", "1.50", "0.1234567890123456789012345678901234567890e-300",
        "NaN", "Infinity", "-Infinity", "\"\"", "\"plain\"", "\"a/b\\\\c\\\"d\\n\\r\\t\\b\\f\\u0001\\u001f\"",
        "\"\\u00e9\\u20ac\\ud83d\\ude00\"", "[]", "{}", "[[]]", "[{}]", "{\"\":{}}", "[1,[2,[3,[]]],{\"a\":[]}]",
        "{\"a/b\":1,\"c\\\"d\":\"e\",\"\\u0001\":null,\"sp ace\":[true,false]}",
        "{\"many\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33]}",
    };
    for (char const* text : texts) same(Parsed(text), text);

    // Doubles the program makes, and those the library makes without a
    // text of their own.
    for (double number : {0.0, -0.0, 1.0, 0.1, 1e17, 1e21, 2.5e300, 123456789.125, -1e-7, 1e-300, 4.9e-324,
                          123456789012345678.0, 1.7976931348623157e308, 0.5, 1e16, double(NAN), double(INFINITY),
                          -double(INFINITY)}) {
        same(Value(number), "program " + std::to_string(number));
        Value bare(Quillmere::JSON::function::new_double(number));
        Quillmere::JSON::function::put(bare.pointer());
        same(bare, "library " + std::to_string(number));
    }

    // Every byte in a string, and in a name.
    std::string bytes;
    for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
    Value object = Value::newObject();
    object.set(bytes.c_str(), Value(bytes));
    object.set("second", Value(bytes.data(), bytes.size()));
    same(object, "every byte");
    // A string that holds a NUL is written up to it, as the library does.
    same(Parsed("[\"\\u0000x\", \"a\\u0000b\"]"), "NUL");

    // A member removed leaves no trace.
    Value edited = Parsed("{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10}");
    edited.remove("b");
    edited.remove("i");
    same(edited, "removed");
}

TEST(SpacedText, WalksValuesNestedAsDeepAsARequestMay)
{
    std::string text;
    for (int i = 0; i < 999; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += "1";
    for (int i = 998; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    same(Parsed(text), "deep");
}

TEST(SpacedText, WritesRandomValuesAsTheLibraryDoes)
{
    std::mt19937 random(7);
    auto const pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::function<std::string(int)> make = [&](int depth) -> std::string {
        switch (depth > 4 ? pick(4) : pick(7)) {
        case 0: return std::to_string(static_cast<int>(random()) - 1000);
        case 1: return std::to_string(pick(1000)) + "." + std::to_string(pick(100000)) + "e" + std::to_string(pick(20) - 10);
        case 2: {
            std::string s = "\"";
            for (int i = pick(20); i > 0; --i) {
                char const c = static_cast<char>(pick(128));
                s += c == '"' || c == '\\' ? std::string("\\") + c : c < 0x20 ? std::string("\\n") : std::string(1, c);
            }
            return s + "\"";
        }
        case 3: return pick(2) != 0 ? "true" : "null";
        case 4:
        case 5: {
            std::string s = "[";
            for (int i = pick(12); i > 0; --i) s += make(depth + 1) + (i > 1 ? "," : "");
            return s + "]";
        }
        default: {
            std::string s = "{";
            for (int i = pick(12); i > 0; --i) s += "\"m" + std::to_string(pick(30)) + "\":" + make(depth + 1) + (i > 1 ? "," : "");
            return s + "}";
        }
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::string const text = make(0);
        same(Parsed(text), text);
    }
}

// Measuring stops once past the bound: what it says then is above the
// bound, and short of the whole by what was not measured.
TEST(SpacedText, MeasuringStopsPastItsBound)
{
    std::string text = "[";
    for (int i = 0; i < 10000; ++i) text += (i == 0 ? "\"" : ",\"") + std::string(100, 'v') + "\"";
    text += "]";
    Value const value = Parsed(text);
    uint64_t const whole = value.json() != nullptr ? std::string(value.json()).size() : 0;
    for (uint64_t stop : {uint64_t(0), uint64_t(1), uint64_t(5000), whole - 1}) {
        uint64_t const measured = spacedSize(value, stop);
        EXPECT_GT(measured, stop) << stop;
        // One piece beyond the bound at the most: a string and its comma.
        EXPECT_LE(measured, stop + 104) << stop;
    }
    EXPECT_EQ(spacedSize(value, whole), whole);
}

} // namespace
