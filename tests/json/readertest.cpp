// The parser reads every text as libfastjson's own tokener read it (values,
// their order, names given twice, numbers' written text, the errors and
// their offsets), compared with the tokener itself (json/reference.h) over
// a table of texts that reach each of its states and quirks, every prefix
// of those, the fuzz target's seeds, mutated documents and random texts of
// JSON's own bytes. And it looks each member's name up a few times however
// many members its object holds, where the tokener compared each with all
// those before it.

#include "json/reader.h"
#include "json/reference.h"
#include "json/tokenizer.h"

#include <json_object_private.h>

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;

namespace {

// What the parser makes of exactly the bytes of `text` (a heap block of that
// size, so that a read past its end is caught by the address sanitizer), in
// the reference's words.
std::string outcome(std::string const& text, bool strict, Tokenizer& tokenizer)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    try {
        Value const value =
            strict ? tokenizer.strict(bytes.get(), text.size()) : tokenizer.parse(bytes.get(), text.size());
        return "value " + JsonTest::Reference::describe(value);
    } catch (std::runtime_error const& error) {
        return std::string("failure ") + error.what();
    }
}

std::string outcome(std::string const& text, bool strict)
{
    Tokenizer tokenizer;
    return outcome(text, strict, tokenizer);
}

std::string reference(std::string const& text, bool strict)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return JsonTest::Reference::read(bytes.get(), text.size(), strict);
}

// Both forms of the text read alike; false (with the failure recorded)
// where they do not.
bool same(std::string const& text)
{
    for (bool const strict : {false, true}) {
        std::string const expected = reference(text, strict);
        EXPECT_EQ(outcome(text, strict), expected) << (strict ? "strict: " : "") << ::testing::PrintToString(text);
        if (::testing::Test::HasFailure()) return false;
    }
    return true;
}

std::string const nul(1, '\0');

// Texts for each state of the tokener and each of its quirks.
std::vector<std::string> const texts = {
    // Blanks, empty containers, trailing commas, separators out of place.
    "", " ", "\t\n\v\f\r", "[]", "{}", " [ ] ", "[1,]", "{\"a\":1,}", "[,1]", "[1,,2]", "{,}", "{\"a\"}", "{\"a\":}",
    "{\"a\" 1}", "{\"a\":1 \"b\":2}", "[1 2]", "{1:2}", "{a:1}", "]", "}", ":", ",", "[1]]", "{}}", "[}", "{]",
    // Literals in any case, cut short, run on, mistyped.
    "true", "TRUE", "tRuE", "false", "FALSE", "null", "NULL", "nUlL", "tru", "fals", "nul", "t", "n", "f", "truex",
    "true1", "nullx", "falsey", "trUE ", "[true,false,null]", "[tru]", "[nul,1]", "tx", "fx", "nx", "[t]",
    // NaN and Infinity, and what the tokener makes of a minus before them
    // after other literals (its position in a literal is not reset).
    "NaN", "nan", "NAN", "na", "nanx", "[NaN]", "Infinity", "infinity", "INFINITY", "infinit", "infinityx", "Inf",
    "-Infinity", "-infinity", "-inf", "-I", "[-Infinity]", "[true,-Infinity]", "[null,-Infinity]", "[NaN,-Infinity]",
    "[\"\\u0041\",-Infinity]", "[Infinity,-Infinity]", "[-Infinity,-Infinity]", "{\"a\":-Infinity}", "-Infinityx",
    "-nan", "-n", "I", "i",
    // Numbers: signs, fractions, exponents, runs of number bytes the
    // tokener takes in and reads with sscanf, overflow, leading zeros.
    "0", "-0", "00", "007", "1", "-1", "12345678901234567", "123456789012345678", "1234567890123456789",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "99999999999999999999", "-99999999999999999999", "1.5", "-1.5", "1.", "1.e5", ".5", "-.5", "1e5", "1E5", "1e+5",
    "1e-5", "1e", "1e+", "1e-", "1.5e3.2", "1e5e5", "1..2", "1.2.3", "1+2", "1+", "+1", "--1", "-", "1-2", "1e-5-",
    "1e5-", "1E-+5", "1.5e+3+4", "0x1F", "1e309", "-1e309", "1e-400", "2.2250738585072014e-308", "0.1", "1.50",
    "[1.0,-0.0,1e0]", "123abc", "1/2", "1 2", "[1,2,3]", "-a", "1.5x", "[-]", "[1-]", "{\"a\":1e}", "[1e]",
    // Strings in both quotes, every escape, escapes that do not exist.
    "\"\"", "''", "\"abc\"", "'abc'", "\"a'b\"", "'a\"b'", "'a\\'b'", "\"a\\\"b\"", "\"\\\\\"", "\"\\/\"",
    "\"\\b\\f\\n\\r\\t\"", "\"\\a\"", "\"\\x41\"", "\"\\0\"", "\"\\", "\"abc", "'abc", "\"\\\"", "\"a\\", "[\"a\",'b']",
    "\"\xC3\xA9\"", "\"\xFF\xFE\"", "\"\x01\x1F\"", "\"\t\n\"", "\"abc\"x", "'abc'x", "\"abc\"\"def\"",
    // Unicode escapes: one to four bytes of UTF-8, surrogates in pairs, alone,
    // reversed, cut short, at the end, an escape of the NUL.
    "\"\\u0041\"", "\"\\u00e9\"", "\"\\u00E9\"", "\"\\u20ac\"", "\"\\uFFFF\"", "\"\\ud83d\\ude00\"",
    "\"\\uD83D\\uDE00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ude00\\ud83d\"", "\"\\ud83d\\u0041\"",
    "\"\\ud83d\\ud83d\\ude00\"", "\"\\ud83dx\"", "\"\\ud83d\\\"", "\"\\ud83d\\u\"", "\"\\ud83d\\ud\"", "\"\\u",
    "\"\\u1", "\"\\u12", "\"\\u123", "\"\\u1234", "\"\\u12g4\"", "\"\\u0000\"", "\"a\\u0000b\"", "\"\\u000\"",
    "\"\\ud83d", "\"\\ud83d\\", "\"\\ud83d\\u", "\"\\ud83d\\ude0", "\"\\uDBFF\\uDFFF\"", "\"\\uD800\\uDC00\"",
    "\"\\u00zz\"",
    // Comments before, between and after values, open, unopened, the
    // star the tokener takes with the byte after it.
    "/**/1", "/* c */ 1", "1 /* c */", "1 // c", "// c\n1", "// c", "/* c */", "/* c", "/*", "//", "/", "/x", "1/",
    "1 /", "[1/**/,2]", "[1,/**/2]", "{\"a\"/**/:1}", "{/**/\"a\":1}", "{\"a\":/**/1}", "/* **/1", "/* ***/1",
    "/* ** / */1", "/*/ 1", "[1 // x\n,2]", "[1 // x", "1 /* x */ 2", "/*\n*/\n1\n", "{\"a\":1//\n}",
    // Names: given twice (first place, last value), empty, quoted either
    // way, escaped, cut at a NUL escape so that two names become one.
    "{\"a\":1,\"a\":2}", "{\"a\":1,\"b\":2,\"a\":3}", "{\"\":1}", "{'a':1}", "{'a':1,\"a\":2}", "{\"a\\\"b\":1}",
    "{\"a\\u0000b\":1,\"a\\u0000c\":2}", "{\"a\\u0000\":1,\"a\":2}", "{\"\\u0041\":1,\"A\":2}", "{\"a\":null,\"a\":1}",
    "{\"a\":1,\"a\":null}", "{\"a\":{\"b\":1},\"a\":[2]}", "{\"a\"", "{\"a", "{\"a\\", "{'", "{\"a\":1,\"",
    // Nesting and what follows a value.
    "[[[[1]]]]", "{\"a\":{\"b\":{\"c\":[1,{\"d\":null}]}}}", "[1]x", "{}x", "[1] ", "[1]\n\n", "[1", "[1,", "{\"a\":1",
    "{\"a\":[", "[[1]", "[{}", "[{\"a\":1}, [2, [3]], \"x\"]",
    // NUL bytes: outside strings, in strings, names, comments, escapes
    // and literals, and as the text's last byte.
    nul, nul + "1", "1" + nul, "[1," + nul + "]", "\"a" + nul + "b\"", "\"a" + nul, "{\"a" + nul + "\":1}",
    "1 /*" + nul + "*/", "1 /*" + nul, "[1 /*" + nul, "[1 /*" + nul + "]", "1 //" + nul, "[1 //" + nul,
    "\"\\u00" + nul + "1\"", "\"\\ud83" + nul + "\\udc00\"", "\"\\ud83" + nul + "\\u0041\"", "\"\\ud83d\\u" + nul,
    "true" + nul, "tr" + nul, "null" + nul, "1" + nul + "2", "-" + nul, "[" + nul, "{" + nul, "{\"a\":" + nul,
    "[1" + nul + "]", "\"\\" + nul + "\"", "/*" + nul + "*/1", "/" + nul, "{\"a\":1" + nul + "}",
    // Bytes outside ASCII where blanks or tokens are looked for.
    "\xA0" "1", "1\xA0", "[\x85]", "\xEF\xBB\xBF{}",
};

TEST(JsonReader, ReadsEveryTextAsTheLibrarysTokener)
{
    for (std::string const& text : texts) {
        if (!same(text)) return;
    }
}

TEST(JsonReader, ReadsLongStringsAsTheLibrarysTokener)
{
    // Strings are scanned many bytes at a time: what ends a plain run (a
    // quote, an escape, a NUL, the end of the text) at every place of a run
    // longer than a few such steps, in a value, in a name and cut short.
    std::string const run(40, 'x');
    std::vector<std::string> const stops = {"\"", "'", "\\n", "\\\"", "\\u0041", nul, "\xC3\xA9"};
    for (char const quote : {'"', '\''}) {
        for (size_t at = 0; at <= run.size(); ++at) {
            for (std::string const& stop : stops) {
                std::string const text = quote + run.substr(0, at) + stop + run.substr(at) + quote;
                std::string const nested = "[" + text + ",{" + text + ":1}]";
                for (std::string const& form : {text, nested, text.substr(0, text.size() - 1)}) {
                    if (!same(form)) return;
                }
            }
        }
    }
}

TEST(JsonReader, ReadsEveryPrefixAsTheLibrarysTokener)
{
    // Cut anywhere, a text ends inside a token, between tokens or inside
    // an escape: each must end as the tokener ends it.
    for (std::string const& text : texts) {
        for (size_t size = 0; size < text.size(); ++size) {
            if (!same(text.substr(0, size))) return;
        }
    }
}

TEST(JsonReader, ReadsTheFuzzSeedsAsTheLibrarysTokener)
{
    size_t files = 0;
    std::filesystem::path const fuzz = std::filesystem::path(GLIMMERANT_FIXTURES) / ".." / ".." / "fuzz";
    for (char const* folder : {"corpus/json", "crashes/json"}) {
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(fuzz / folder, error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ++files;
            for (size_t size = 0; size <= text.size(); ++size) {
                if (!same(text.substr(0, size))) return;
            }
        }
    }
    EXPECT_GE(files, 6u);
}

// The tokens of JSON and of the tokener's leniencies, for texts made up of
// them.
std::vector<std::string> const tokens = {
    "{", "}", "[", "]", ":", ",", "\"", "'", "\\", "\\u", "\\ud83d", "\\udc00", "\\u0000", "\\n", "\"a\"", "'b'",
    "\"a\":", "1", "-", "-1", "1.5", "1e5", "e", ".", "+", "0", "9223372036854775808", "NaN", "nan", "Infinity",
    "-Infinity", "true", "false", "null", "tru", "nul", "I", "n", "t", "/*", "*/", "//", "*", "/", "\n", " ", "x",
    nul, "\xC3", "\xFF",
};

// Documents of the common shapes, for mutated texts.
std::vector<std::string> const documents = {
    R"({"a":1,"b":[true,false,null],"c":{}})",
    R"([9223372036854775807,-9223372036854775808,0.1,1.50,-0.0,1e-300,NaN,-Infinity])",
    R"({"a":1,"a":2,'b':'x',"c":/* c */[1,],})",
    R"({"s":"tab\there, quote\" backslash\\ slash\/ \u00e9\ud83d\ude00 \u0000 é"})",
    R"({"mime":{"subject":"Hello {$name}","content":{"blocks":[{"type":"text","content":"<p>Hi</p>"}]}},)"
    R"("data":{"name":"Ann","items":[1,2.5,"x"]},"force":true})",
    // An object large enough to be indexed, with names given twice.
    R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k3":33,"k10":10,"k0":0.5,)"
    R"("k11":{"k0":1,"k1":1,"k2":1,"k3":1,"k4":1,"k5":1,"k6":1,"k7":1,"k8":1,"k1":2},"k9":null})",
};

TEST(JsonReader, ReadsMutatedDocumentsAsTheLibrarysTokener)
{
    Mutator mutator(documents, 3, {.tokens = tokens});
    for (int i = 0; i < 20000; ++i) {
        if (!same(mutator.next())) return;
    }
}

TEST(JsonReader, ReadsRandomTokensAsTheLibrarysTokener)
{
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (size_t count = random() % 12; count > 0; --count) text += tokens[random() % tokens.size()];
        if (!same(text)) return;
    }
}

// The calls of one reading of `text` given in pieces, cut at `cuts` (in
// order) and then a blank, by the reader or by the library's tokener, both
// reading values nested `depth` deep: each call's value, outcome and
// offset. A call that completes a value before its piece ends is followed
// by one with the rest of the piece, as a caller reading values one after
// another does; an error ends the reading.
template <typename Read>
std::string calls(std::string const& text, std::vector<size_t> const& cuts, Read&& read)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t const cut : cuts) {
        pieces.push_back(text.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(text.substr(from));
    pieces.emplace_back(" ");
    std::string log;
    for (std::string const& piece : pieces) {
        size_t at = 0;
        do {
            // Each piece in a heap block of its own size, so that a read
            // past its end is caught by the address sanitizer.
            size_t const size = piece.size() - at;
            auto bytes = std::make_unique<char[]>(size);
            std::memcpy(bytes.get(), piece.data() + at, size);
            auto const [object, error, offset] = read(bytes.get(), static_cast<int>(size));
            log += "(" + std::to_string(size) + ") ";
            if (object != nullptr) {
                JsonTest::Reference::describe(object, log);
                Quillmere::JSON::function::put(object);
            } else {
                log += "none";
            }
            log += " error " + std::to_string(error) + " offset " + std::to_string(offset) + "\n";
            if (error != fjson_tokener_success && error != fjson_tokener_continue) return log;
            if (offset <= 0 && error == fjson_tokener_success) break;
            at += static_cast<size_t>(offset);
        } while (at < piece.size());
    }
    return log;
}

// The reader and the tokener read the text cut at `cuts` alike, at a depth
// that allows any text and at one that many exceed; false (with the
// failure recorded) where they do not.
bool alike(std::string const& text, std::vector<size_t> const& cuts)
{
    namespace function = Quillmere::JSON::function;
    for (int const depth : {Tokenizer::maximumDepth, 3}) {
        Quillmere::JSON::Reader reader(depth);
        std::string const actual = calls(text, cuts, [&reader](char const* bytes, int size) {
            fjson_object* const object = reader.read(bytes, size);
            return std::tuple(object, reader.error(), reader.offset());
        });
        fjson_tokener* const tokener = function::tokener_new_ex(depth);
        std::string const expected = calls(text, cuts, [tokener](char const* bytes, int size) {
            fjson_object* const object = function::tokener_parse_ex(tokener, bytes, size);
            return std::tuple(object, function::tokener_get_error(tokener), tokener->char_offset);
        });
        function::tokener_free(tokener);
        EXPECT_EQ(actual, expected) << "depth " << depth << ", cut at " << ::testing::PrintToString(cuts) << ": "
                                    << ::testing::PrintToString(text);
        if (::testing::Test::HasFailure()) return false;
    }
    return true;
}

// Up to `most` cuts at random places in `size` bytes, in order.
std::vector<size_t> randomCuts(size_t size, size_t most, std::mt19937& random)
{
    std::vector<size_t> cuts;
    for (size_t count = random() % (most + 1); count > 0; --count) cuts.push_back(random() % (size + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(JsonReader, ReadsTextsInPiecesAsTheLibrarysTokener)
{
    // Every call of a text given in pieces (cut anywhere once, byte by
    // byte, at random) ends where the tokener's call ends, with its value,
    // outcome and offset: a reading that stops inside a token, an escape,
    // a comment or a literal goes on as the tokener goes on.
    std::mt19937 random(7);
    for (std::string const& text : texts) {
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            if (!alike(text, {cut})) return;
        }
        std::vector<size_t> bytes;
        for (size_t cut = 1; cut < text.size(); ++cut) bytes.push_back(cut);
        if (!alike(text, bytes)) return;
        // Several values one after another, read one per call.
        if (!alike(text + " " + text + "\n" + text, randomCuts(3 * text.size() + 2, 3, random))) return;
    }
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        for (size_t count = random() % 16; count > 0; --count) text += tokens[random() % tokens.size()];
        if (!alike(text, randomCuts(text.size(), 4, random))) return;
    }
    Mutator mutator(documents, 11, {.tokens = tokens});
    for (int i = 0; i < 5000; ++i) {
        std::string const text = mutator.next();
        if (!alike(text, randomCuts(text.size(), 4, random))) return;
    }
}

// `count` members with names of `length` bytes that differ only in their
// last bytes, each valued with its number.
std::string object(size_t count, size_t length)
{
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        std::string const number = std::to_string(i);
        if (i > 0) text += ',';
        text += '"' + std::string(length - number.size(), 'n') + number + "\":" + number;
    }
    return text + "}";
}

TEST(JsonReader, LargeObjectsLookEachNameUpAFewTimes)
{
    // Two objects of 14,000 members with names of 248 bytes (some 7 MB):
    // compared with every name before it, each name would be compared
    // some 7,000 times, about 196,000,000 comparisons in all.
    std::string const text = "[" + object(14000, 248) + "," + object(14000, 248) + "]";
    Tokenizer tokenizer;
    Value const value = tokenizer.strict(text.data(), text.size());
    ASSERT_TRUE(value.isArray());
    ASSERT_EQ(value.element(1).size(), 14000u);
    EXPECT_LE(tokenizer.lookups(), 4u * 28000u);

    // Names given twice keep their first place and take the last value, in
    // a large object as in a small one.
    std::string twice = object(1000, 8);
    twice.back() = ',';
    twice += "\"nnnnnnn5\":\"again\",\"nnnnn999\":null,\"nnnnnnn5\":\"last\"}";
    EXPECT_EQ(outcome(twice, true), reference(twice, true));
    Value const again = Tokenizer().strict(twice.data(), twice.size());
    EXPECT_EQ(again.size(), 1000u);
    EXPECT_STREQ(again["nnnnnnn5"].c_str(), "last");
}

} // namespace

// A double keeps the text it was read from only where the library would
// write its value otherwise: 1.5 or 3.0 are written alike from the value
// and hold no copy of their text, 0.1 (not exact in binary), 1.50 (a zero
// the library leaves out) or 1e5 (an exponent it writes as 100000.0) keep
// theirs. Either way the value is written as it was read.
TEST(JsonReader, KeepsANumbersTextOnlyWhereTheLibraryWritesItsValueOtherwise)
{
    struct Case {
        char const* text;
        bool kept;
    };
    Case const cases[] = {
        {"1.5", false}, {"0.25", false}, {"3.0", false}, {"-0.0", false}, {"100.0", false},
        {"123456789.125", false}, {"-2.75", false}, {"0.0625", false},
        {"0.1", true}, {"33.33", true}, {"1.50", true}, {"3.00", true}, {"01.5", true}, {"1e5", true},
        {"1.5e0", true}, {"0.1234567890123456789e-300", true}, {"123456789012345678.0", true}, {"0.00006103515625", true},
    };
    for (Case const& test : cases) {
        Value const value = Tokenizer().parse(test.text, std::strlen(test.text));
        ASSERT_TRUE(value.isDouble()) << test.text;
        EXPECT_EQ(std::string(value.json()), test.text);
        // What the library keeps beside the value.
        char const* const source = value.pointer()->o.c_double.source;
        EXPECT_EQ(source != nullptr, test.kept) << test.text;
        if (source != nullptr) {
            EXPECT_STREQ(source, test.text);
        }
    }
}
