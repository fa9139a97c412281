// Hostile block settings: JSON items made from valid blocks by truncating,
// flipping bits, splicing and swapping values, read as elements in a
// document and in a column, personalised, and written out. Reading never
// fails, every block writes its tables, and no width is ever negative.

#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/font.h"
#include "responsive/generator.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using ResponsiveTest::ProbeBlock;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::markup;

namespace {

// Valid starting points for the mutations. Several already carry extremes: margins of 300 on both
// sides, 600 together, and the limits of 32-bit and 64-bit integers as margin and padding.
std::vector<std::string> const corpus = {
    R"({"type":"probe","margin":10,"padding":{"left":4,"right":"6","top":true,"bottom":2.5}})",
    R"({"margin":{"left":300,"right":300},"container":{"css":{"color":"red"},"attributes":{"align":"center"}}})",
    R"({"background":{"color":"#fff"},"backgroundColor":"#000","font":{"size":14,"lineHeight":"1em"}})",
    R"({"visibility":{"client":"mailonly","device":"mobile","conditions":{"operator":"OR","statements":[
        {"field":"{$age}","operator":">=","value":18},{"field":"{$city}","operator":"!=","value":"Oslo"},
        {"statements":[{"field":"1","value":1},{"field":"{if $city =~ 'l'}y{/if}","operator":"<>","value":"y"}]}]}}})",
    R"({"visibility":{"output":"webonly","render":"mailonly","device":"desktop"},"margin":-2147483648})",
    R"({"margin":9223372036854775807,"padding":-9223372036854775808,"container":{"css":{"width":null}}})",
};

// Values of one class may stand for each other.
Mutator::Classes const classes = {
    {"10", "-5", "0", "2.5", "\"15\"", "true", "null", "[]", "{}", "4294967297", "-2147483649", "\"\""},
    {"\"mailonly\"", "\"webonly\"", "\"desktop\"", "\"mobile\"", "\"OR\"", "\"AND\""},
    {"\"==\"", "\"!=\"", "\"<>\"", "\">\"", "\">=\"", "\"<\"", "\"<=\"", "\"=~\""},
    {"\"{$age}\"", "\"{$city}\"", "\"{if}\"", "\"{$age / 0}\"", "\"{foreach $a as $b}\"", "\"0x10\"", "\"010\""},
};

// Pieces of block syntax, deliberately unbalanced: a key may bring its opening brace without the
// closing one.
std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "\"statements\":[", "\"conditions\":{",
                                         "\"margin\":", "\"left\":", "\"css\":{", "\"attributes\":{"};

// Supplies the fields that the corpus's conditions ask for: age 30 passes the test for at least
// 18, while city Oslo fails the test for being different from Oslo.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("age", Karvolin::VariantValue(30L));
    data.assign("city", Karvolin::VariantValue("Oslo"));
    return data;
}

// Every number written as a width, in an attribute or a style.
void expectNoNegativeWidth(std::string const& text)
{
    // Catches width="-20", width:-20 and padding-left:-4, and also max-width:-20, since the match
    // may start inside a longer property name. It relies on styles having no space after the
    // colon.
    static std::regex const negative(R"(width="-|width:-|padding-[a-z]+:-)");
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
}

// Takes one item down the whole path: a block for each context, optionally replaced by its
// personalised form, then for each flag set a generator that writes both a full row and a single
// cell.
void exercise(Value const& item, Karvolin::Data const& data, bool personalise)
{
    for (auto const& context : {document(28), document(16), column(130, 20), column(-20)}) {
        auto block = std::make_shared<ProbeBlock>(context, item);
        std::shared_ptr<Quillmere::Responsive::Element const> element = block;
        if (personalise) element = block->personalize(&data);
        for (unsigned flags : {0u, 32u | 64u}) {
            (void)element->enabled(flags);
            // The results of enabled() are dropped on purpose: the call only has to return, and
            // the content cell is demanded below even from a block that reports itself disabled.
            auto const generator = element->prepare(nullptr, flags);
            ASSERT_NE(generator, nullptr);
            (void)generator->enabled(flags);
            std::string const row = markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); });
            EXPECT_NE(row.find(">content</td>"), std::string::npos) << row;
            expectNoNegativeWidth(row);
            std::string const cell =
                markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, context->width()); });
            EXPECT_NE(cell.find(">content</td>"), std::string::npos) << cell;
            expectNoNegativeWidth(cell);
        }
        Quillmere::Responsive::Font const font(context->version(), item.get("font"));
        (void)markup([&](Quillmere::Html::Dom::Element& parent) {
            Quillmere::Html::Dom::Element p(parent, "p");
            font.css(p);
        });
    }
}

void run(uint32_t seed, size_t count)
{
    Karvolin::Data const data = recipient();
    Mutator mutator(corpus, seed, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value item;
        // Only the parsing is guarded. A text that is no longer JSON is skipped, but an exception
        // from exercise() leaves run() and fails the test, which is how a reading that throws gets
        // noticed.
        try {
            item = Parsed(text).value();
        } catch (std::runtime_error const&) {
            // Skipped texts still use up a turn, so of 1000 at most 250 are personalised (i = 0,
            // 4, ... 996).
            continue;
        }
        SCOPED_TRACE(text);
        // Compiling templates is the costly part: every fourth item only.
        exercise(item, data, i % 4 == 0);
        // A failed ASSERT leaves only exercise(), so the loop has to stop itself; the trace above
        // names the text that failed.
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

// As separate tests, a stop at the first failing item in one still lets the other run its own 1000
// texts.
TEST(ResponsiveRobustness, MutatedBlockSettings1) { run(1, 1000); }
TEST(ResponsiveRobustness, MutatedBlockSettings2) { run(2, 1000); }
