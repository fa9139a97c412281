// Hostile JSON: texts made from valid documents by truncating, flipping
// bits, splicing and nesting, parsed from buffers of their exact size (so
// that a read past the end is caught by the address sanitizer). A text
// either parses or fails with the parser's std::runtime_error; a parsed
// value survives every reading and writing operation, and its text reads
// back to the same text.

#include "json/parsed.h"
#include "json/patch.h"
#include "json/pointer.h"
#include "json/processor.h"
#include "json/tokenizer.h"
#include "json/walker.h"

#include "contents.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Patch;
using Quillmere::JSON::Pointer;
using Quillmere::JSON::Processor;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;

namespace {

// Valid texts to start from: those of the other JSON tests and a small
// document of the kind the service receives.
std::vector<std::string> const corpus = {
    "123",
    " -7 ",
    "true",
    "null",
    "\"abc\"",
    "{\"a\":1,\"b\":[true,false,null],\"c\":{}}",
    "  [ 1 ,2 ]\n",
    "[9223372036854775807,-9223372036854775808,0.1,1.50,-0.0,1e-300]",
    "{\"a\":1,\"a\":2}",
    R"({"s":"tab\there, quote\" backslash\\ slash\/ \u00e9\ud83d\ude00 é"})",
    "\"\\u0001\\n\"",
    R"({"subject":"Hi \"there\"","to":[{"name":"Ann","email":"ann@example.org"}],)"
    R"("version":23,"ratio":0.25,"big":-9223372036854775808,"flag":false,"none":null,)"
    R"("nested":{"a":[[],{},[1,[2,[3]]]]}})",
    R"({"mime":{"subject":"Hello {$name}","from":{"name":"Shop","email":"shop@example.com"},)"
    R"("content":{"blocks":[{"type":"text","content":"<p>Hi</p>"},{"type":"image","src":"http://a.b/c.png"}]}},)"
    R"("data":{"name":"Ann","items":[1,2.5,"x"]},"force":true})",
};

// Pieces that the mutations insert: the grammar's own tokens and the
// escapes and numbers that strain the parser.
std::vector<std::string> const dictionary = {
    "{", "}", "[", "]", ":", ",", "\"", "\\", "\\u", "\\ud83d", "\\udc00", "\\u0000", "1e309", "-1e-400",
    "NaN", "Infinity", "-Infinity", "nan", "true", "false", "null", "99999999999999999999", "-0", "0x1F",
    "\xC3", "\xFF", std::string("\0", 1), "/*", "*/", "//", "\n", "1.", ".5", "+1", "1e", "\"\\",
};

// Wraps the rest of a text in objects and arrays mixed a few levels deep,
// each closed in turn: a valid text stays valid, only deeper.
void nestValues(Mutator& mutator, std::string& text, size_t at)
{
    size_t depth = 1 + mutator.pick(40);
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        bool object = mutator.pick(2) == 0;
        open += object ? "{\"k\":" : "[";
        close = (object ? "}" : "]") + close;
    }
    text = text.substr(0, at) + open + text.substr(at) + close;
}

// Collects written text.
class Collector : public Processor {
public:
    size_t process(char const* data, size_t size) override
    {
        text.append(data, size);
        return size;
    }
    std::string text;
};

// The value parsed from exactly the bytes of `text` (a heap block of that
// size, no NUL after it); null when the parser refused it. Any exception
// other than the parser's own fails the test.
bool parse(std::string const& text, Value& value)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    try {
        value = Parsed(bytes.get(), text.size());
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

// Reads and writes every part of a parsed value the way the document engine
// does, and checks that its text is a fixed point of parsing.
void exercise(Value const& value, int depth = 0)
{
    (void)static_cast<bool>(value);
    (void)static_cast<double>(value);
    (void)value.numeric();
    (void)value.size();
    (void)value.c_str();
    (void)value.contains("a");
    (void)value.contains(Value("1"));
    (void)value[0];
    (void)value[-1];
    (void)value["k"];
    if (depth < 64) {
        value.members([depth](char const*, Value const& member) { exercise(member, depth + 1); });
        for (size_t i = 0; value.isArray() && i < value.size(); ++i) exercise(value.element(i), depth + 1);
    }
}

void roundTrip(std::string const& input, Value const& value)
{
    SCOPED_TRACE(::testing::PrintToString(input));
    exercise(value);

    std::string const spaced = value.json();
    Value again;
    ASSERT_TRUE(parse(spaced, again)) << spaced;
    EXPECT_EQ(std::string(again.json()), spaced);
    // The written text holds no comments and no name twice: counted
    // without parsing, it holds exactly the values of the parsed one.
    EXPECT_EQ(Tokenizer::cost(spaced.data(), spaced.size()).values, JsonTest::values(value)) << spaced;

    // The compact form through a buffer as small as allowed, and the
    // spaced form in pieces, read back the same.
    Collector compact;
    char buffer[2];
    value.dumpto(compact, buffer, sizeof buffer);
    Value fromCompact;
    ASSERT_TRUE(parse(compact.text, fromCompact)) << compact.text;
    EXPECT_EQ(std::string(fromCompact.json()), spaced);
    Collector pieces;
    value.dumpto(pieces);
    EXPECT_EQ(pieces.text, spaced);

    // Copies read the same; a shallow copy shares the members.
    EXPECT_EQ(std::string(value.clone(true).json()), spaced);
    EXPECT_EQ(std::string(value.clone(false).json()), spaced);
    EXPECT_TRUE(value.clone(true).equals(value) || spaced.find("NaN") != std::string::npos ||
                spaced.find("nan") != std::string::npos);
}

// The failure of the strict form of exactly the bytes of `text`, bounded
// when `bound` is given; "" when the text parses, its value in `value`.
std::string strict(std::string const& text, std::optional<Parsed::Bound> bound, Value& value)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    try {
        value = bound ? Parsed(bytes.get(), text.size(), Parsed::strict, *bound)
                      : Parsed(bytes.get(), text.size(), Parsed::strict);
        return "";
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

// The measured cost bounds what the parser builds: a text it reads holds no
// more values than counted, a bound at the measure changes nothing, and one
// below refuses the text before it is parsed.
void bounds(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    Tokenizer::Cost const measured = Tokenizer::cost(bytes.get(), text.size());
    // The walk meets the values the measure counts, and reads every string
    // within the text's bytes.
    JsonTest::Walked walked;
    Quillmere::JSON::Walker::walk(bytes.get(), text.size(), walked);
    EXPECT_EQ(walked.values, measured.values);
    Value plain, within, below;
    std::string const failure = strict(text, std::nullopt, plain);
    EXPECT_EQ(strict(text, measured, within), failure);
    if (failure.empty()) {
        EXPECT_EQ(std::string(within.json()), plain.json());
        // A blank text is null without a value.
        if (!plain.isNull()) {
            EXPECT_LE(JsonTest::values(plain), measured.values);
        }
        // Where no name was given twice, its names and strings read as the
        // parse read them.
        if (JsonTest::values(plain) == measured.values) {
            std::string parsed;
            JsonTest::contents(plain, parsed);
            EXPECT_EQ(walked.out, parsed);
        }
    }
    if (measured.values > 0) {
        EXPECT_EQ(strict(text, Parsed::Bound{measured.values - 1, measured.comparisons}, below),
                  "JSON text holds more than " + std::to_string(measured.values - 1) + " values");
    }
    if (measured.comparisons > 0) {
        EXPECT_EQ(strict(text, Parsed::Bound{measured.values, measured.comparisons - 1}, below),
                  "JSON text holds objects of too many members: more than " +
                      std::to_string(measured.comparisons - 1) + " member comparisons");
    }
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(corpus, seed, {.tokens = dictionary, .wrap = nestValues});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value value;
        if (parse(text, value)) roundTrip(text, value);
        bounds(text);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(JsonRobustness, MutatedDocumentsParseOrFailCleanly1) { run(1, 3000); }
TEST(JsonRobustness, MutatedDocumentsParseOrFailCleanly2) { run(2, 3000); }

TEST(JsonRobustness, EveryPrefixOfEveryDocument)
{
    // A document cut anywhere: a value, null (still open), or the parser's
    // error.
    for (std::string const& text : corpus) {
        for (size_t size = 0; size <= text.size(); ++size) {
            Value value;
            if (parse(text.substr(0, size), value)) roundTrip(text.substr(0, size), value);
            bounds(text.substr(0, size));
        }
    }
}

TEST(JsonRobustness, RandomBytes)
{
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 64, '\0');
        for (char& c : text) c = static_cast<char>(random() % 256);
        Value value;
        if (parse(text, value)) roundTrip(text, value);
        bounds(text);
    }
}

TEST(JsonRobustness, DeepNestingIsRefusedWithoutRecursion)
{
    // The parser stops at its depth limit; nothing deeper is ever built.
    for (std::string const& open : {std::string("["), std::string("{\"a\":")}) {
        std::string text;
        for (int i = 0; i < 200000; ++i) text += open;
        Value value;
        EXPECT_FALSE(parse(text, value));
    }
}

TEST(JsonRobustness, AnyBytesSurviveAsAString)
{
    // A string value of any bytes (broken UTF-8, controls, quotes,
    // backslashes) is written so that it reads back byte for byte. The
    // library writes a string only up to its first NUL byte: such a string
    // still gives valid JSON, holding the bytes before the NUL.
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(random() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(random() % 256);
        Value const value(bytes);
        Value back;
        ASSERT_TRUE(parse(value.json(), back)) << ::testing::PrintToString(bytes);
        ASSERT_TRUE(back.isString());
        EXPECT_EQ(std::string(back.c_str(), back.size()), bytes.substr(0, bytes.find('\0'))) << value.json();
    }
}

TEST(JsonRobustness, CompactTextThroughSmallBuffers)
{
    // Found by the mutations above: through a buffer of 2 bytes the integer
    // 1 came out as a NUL byte, and any buffer not larger than a number's
    // text and its NUL cut the number's last digit off.
    struct Case {
        char const* text;
        char const* compact;
    };
    Case const cases[] = {
        {"[1, 22, 333, 4444, 55555]", "[1,22,333,4444,55555]"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"{\"a\": 12345, \"b\": \"xyz\"}", "{\"a\":12345,\"b\":\"xyz\"}"},
        {"\"\\u0001\\n\"", "\"\\u0001\\n\""},
    };
    for (Case const& c : cases) {
        Value value;
        ASSERT_TRUE(parse(c.text, value)) << c.text;
        for (size_t size = 2; size <= 80; ++size) {
            Collector out;
            std::vector<char> buffer(size);
            value.dumpto(out, buffer.data(), buffer.size());
            EXPECT_EQ(out.text, c.compact) << "buffer of " << size << " bytes";
        }
    }
}

// Hostile JSON Pointers and Patches: pointer texts and patch documents made
// from valid ones, read from buffers of their exact size and used on a
// document with every operation. A pointer or patch is refused with
// std::runtime_error or works; a failed patch leaves the document as it was;
// no edit makes a document that contains itself (its text would never end)
// or grows it beyond what the edits asked for.

char const* const target = R"({"list":[1,[2,3],{"k":"v"}],"o":{"a":null,"":0,"a/b":{"~":[]}},"n":1.5,"s":"x"})";

std::vector<std::string> const pointers = {
    "", "/", "/list", "/list/0", "/list/1/1", "/list/-", "/list/2/k", "/o/a", "/o/", "/o/a~1b/~0", "/n", "/s/x",
    "/list/1/-",
};

std::vector<std::string> const pointerPieces = {
    "/", "~", "~0", "~1", "~2", "-", "0", "01", "1", "7", "2147483647", "2147483648", "4294967296", "99999999999",
    std::string("\0", 1), "list", "o", "a", "k",
};

Pointer pointerOf(std::string const& text)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return Pointer(bytes.get(), text.size());
}

// The document's text ends (a document that contained itself would be
// written forever), and its size stays within what `edits` edits can have
// added (set may put up to maximumGap nulls before a value). Reading it back
// may meet the parser's depth limit, as long pointers build deep documents.
void whole(Value const& document, size_t edits)
{
    std::string const text = document.json();
    EXPECT_LT(text.size(), 200 + edits * (Value::maximumGap + 1) * 8) << text.size();
    Value again;
    if (parse(text, again)) {
        EXPECT_EQ(std::string(again.json()), text);
    }
}

TEST(PointerRobustness, MutatedPointersInEveryOperation)
{
    Mutator mutator(pointers, 5, {.tokens = pointerPieces});
    Value document = Parsed(target).value();
    size_t edits = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        Pointer pointer;
        try {
            pointer = pointerOf(text);
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Invalid JSON pointer");
            continue;
        }
        // Written out and read again, it is the same pointer.
        EXPECT_TRUE(pointerOf(pointer.text()) == pointer);
        Pointer const other = pointerOf(pointers[static_cast<size_t>(i) % pointers.size()]);
        bool const found = pointer.match(document);
        EXPECT_EQ(found || !document.get(pointer).isNull(), found);
        try {
            Value const value(document, pointer);
            EXPECT_TRUE(found);
        } catch (std::runtime_error const&) {
            EXPECT_FALSE(found);
        }
        (void)document.test(pointer, Value(1));
        switch (i % 7) {
        case 0: edits += document.set(pointer, Value("set")); break;
        case 1: edits += document.add(pointer, Value::newArray()); break;
        case 2: (void)document.remove(pointer); break;
        case 3: edits += document.replace(pointer, Value(int64_t{7})); break;
        case 4: (void)document.move(pointer, other); break;
        case 5: edits += document.copy(pointer, other); break;
        default: (void)document.move(other, pointer); break;
        }
        // An edit may replace the document by a scalar: start again.
        if (!document.isObject()) document = Parsed(target).value();
        whole(document, edits + 1);
        if (::testing::Test::HasFailure()) return;
    }
}

std::vector<std::string> const patches = {
    R"([{"op":"add","path":"/baz","value":"qux"},{"op":"remove","path":"/list/0"}])",
    R"([{"op":"move","from":"/list/1","path":"/list/-"},{"op":"copy","from":"/o","path":"/o/a"}])",
    R"([{"op":"replace","path":"/n","value":{"x":[1,2]}},{"op":"test","path":"/n/x/1","value":2.0}])",
    R"([{"op":"test","path":"/s","value":"x"},{"op":"add","path":"","value":[]}])",
    R"([{"op":"copy","from":"","path":"/o/self"},{"op":"move","from":"/o","path":"/p"}])",
};

std::vector<std::string> const patchPieces = {
    "\"op\"", "\"add\"", "\"remove\"", "\"replace\"", "\"move\"", "\"copy\"", "\"test\"", "\"path\"",
    "\"from\"", "\"value\"", "\"/\"", "\"\"", "\"/list/-\"", "\"/list/4294967296\"", "\"/o/a~1b\"", ",", ":",
    "{", "}", "[", "]", "null", "1", "1.0",
};

TEST(PatchRobustness, MutatedPatchesApplyWholeOrNotAtAll)
{
    Mutator mutator(patches, 9, {.tokens = patchPieces});
    Value const original = Parsed(target).value();
    int applied = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        Value patchDocument;
        if (!parse(text, patchDocument)) continue;
        Patch patch;
        try {
            patch = Patch(patchDocument);
        } catch (std::runtime_error const&) {
            continue;
        }
        Value document = original.clone(true);
        try {
            document.apply(patch);
            ++applied;
        } catch (std::runtime_error const&) {
            EXPECT_TRUE(document.equals(original)) << document.json();
        }
        whole(document, patch.size() + 1);
        if (::testing::Test::HasFailure()) return;
    }
    // The mutations leave enough patches whole to reach the operations.
    EXPECT_GT(applied, 25);
}

} // namespace
