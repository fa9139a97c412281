// Request bodies as admission counts them before they are parsed: the
// census counts the values the cost measure counts, and places the
// outermost object's members where their names, as parsed, say, and finds
// no more tags than the body has bytes; and the count of a text's markup
// finds no more parts than the text has bytes.

#include "fuzz.h"

#include "app/census.h"
#include "html/nesting.h"
#include "json/contents.h"
#include "json/parsed.h"
#include "json/tokenizer.h"

#include <stdexcept>
#include <string>
#include <string_view>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Tokenizer;
using Quillmere::JSON::Value;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    char const* const text = reinterpret_cast<char const*>(data);
    Census const census = Census::count(text, size);
    FUZZ_CHECK(census.values() == Tokenizer::cost(text, size).values);

    FUZZ_CHECK(census.tags + census.inlineBytes <= size);

    Quillmere::Html::Nesting::Parts const parts = Quillmere::Html::Nesting::count(std::string_view(text, size));
    FUZZ_CHECK(parts.elements + parts.attributes + parts.texts + parts.comments <= size);

    Value value;
    try {
        value = Parsed(text, size);
    } catch (std::runtime_error const&) {
        return 0;
    }
    // Where every value counted was kept (no name given twice).
    if (value.isObject() && JsonTest::values(value) == census.values()) {
        size_t document = 0, other = 1;
        size_t inData = 0;
        value.members([&](char const* name, Value const& member) {
            std::string const read(name);
            (read == "data" ? inData : read == "mime" || read == "body" ? document : other) += JsonTest::values(member);
        });
        FUZZ_CHECK(census.data.values() == inData);
        FUZZ_CHECK(census.document.values() == document);
        FUZZ_CHECK(census.other.values() == other);
    }
    return 0;
}
