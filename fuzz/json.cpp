// JSON documents as the service receives them: a text parses or fails with
// the parser's std::runtime_error, exactly as libfastjson's own tokener
// parses it or fails (the same values in the same order, the same error
// texts and offsets, in both forms). A parsed value survives every reading
// operation, its text reads back to the same text (spaced, compact through
// the smallest buffer, and in pieces), and a deep copy equals it. The
// measured cost of a text bounds the values parsed from it, and a bound at
// that cost changes nothing; the walk over a text meets the values the cost
// counts, and reads the names and strings the parse reads, in their order;
// the program measures and writes the spaced text as the library does.

#include "fuzz.h"

#include "json/contents.h"
#include "json/parsed.h"
#include "json/processor.h"
#include "json/reference.h"
#include "json/spaced.h"
#include "json/tokenizer.h"
#include "json/walker.h"

#include <stdexcept>
#include <string>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Processor;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;
using Quillmere::JSON::Walker;

namespace {

class Collector : public Processor {
public:
    size_t process(char const* data, size_t size) override
    {
        text.append(data, size);
        return size;
    }
    std::string text;
};

// Reads every part of a value the way the document engine does.
void exercise(Value const& value, int depth = 0)
{
    (void)static_cast<bool>(value);
    (void)static_cast<double>(value);
    (void)value.numeric();
    (void)value.size();
    (void)value.c_str();
    (void)value.contains("a");
    (void)value[0];
    (void)value[-1];
    (void)value["k"];
    if (depth < 64) {
        value.members([depth](char const*, Value const& member) { exercise(member, depth + 1); });
        for (size_t i = 0; value.isArray() && i < value.size(); ++i) exercise(value.element(i), depth + 1);
    }
}

// The strict parse of the bytes, bounded or not: its value's text, or its
// failure's.
std::string strict(char const* data, size_t size, Tokenizer::Cost const* bound)
{
    try {
        Value const value = bound ? Value(Parsed(data, size, Parsed::strict, *bound))
                                  : Value(Parsed(data, size, Parsed::strict));
        return std::string("value ") + value.json();
    } catch (std::runtime_error const& error) {
        return std::string("failure ") + error.what();
    }
}

// The parse of the bytes in the tokener reference's words.
std::string described(char const* data, size_t size, bool strict)
{
    try {
        Tokenizer tokenizer;
        Value const value = strict ? tokenizer.strict(data, size) : tokenizer.parse(data, size);
        return "value " + JsonTest::Reference::describe(value);
    } catch (std::runtime_error const& error) {
        return std::string("failure ") + error.what();
    }
}

bool parse(std::string const& text, Value& value)
{
    try {
        value = Parsed(text.data(), text.size());
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    char const* const text = reinterpret_cast<char const*>(data);
    Tokenizer::Cost const cost = Tokenizer::cost(text, size);
    FUZZ_CHECK(strict(text, size, &cost) == strict(text, size, nullptr));
    // The walk meets the values the cost counts.
    JsonTest::Walked walked;
    Walker::walk(text, size, walked);
    FUZZ_CHECK(walked.values == cost.values);
    FUZZ_CHECK(described(text, size, false) == JsonTest::Reference::read(text, size, false));
    FUZZ_CHECK(described(text, size, true) == JsonTest::Reference::read(text, size, true));

    Value value;
    try {
        value = Parsed(text, size);
    } catch (std::runtime_error const&) {
        return 0;
    }
    // A blank text is null without a value.
    FUZZ_CHECK(value.isNull() || JsonTest::values(value) <= cost.values);
    // The walk reads each name and string as the parse does (where every
    // value counted was kept: no name given twice, and no value left open,
    // which makes the text null).
    if (!value.isNull() && JsonTest::values(value) == cost.values) {
        std::string parsed;
        JsonTest::contents(value, parsed);
        FUZZ_CHECK(walked.out == parsed);
    }
    exercise(value);

    std::string const spaced = value.json();
    // Measured and written by the program as the library writes it.
    FUZZ_CHECK(Quillmere::JSON::spacedSize(value) == spaced.size());
    std::string written;
    Quillmere::JSON::appendSpaced(written, value);
    FUZZ_CHECK(written == spaced);
    Value again;
    FUZZ_CHECK(parse(spaced, again));
    FUZZ_CHECK(std::string(again.json()) == spaced);

    Collector compact;
    char buffer[2];
    value.dumpto(compact, buffer, sizeof buffer);
    Value fromCompact;
    FUZZ_CHECK(parse(compact.text, fromCompact));
    FUZZ_CHECK(std::string(fromCompact.json()) == spaced);
    Collector pieces;
    value.dumpto(pieces);
    FUZZ_CHECK(pieces.text == spaced);

    FUZZ_CHECK(std::string(value.clone(true).json()) == spaced);
    FUZZ_CHECK(std::string(value.clone(false).json()) == spaced);
    // NaN is the one value that equals nothing, itself included.
    FUZZ_CHECK(value.clone(true).equals(value) || spaced.find("NaN") != std::string::npos ||
               spaced.find("nan") != std::string::npos);
    return 0;
}
