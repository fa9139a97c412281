// Hostile content blocks: JSON items of every simple block type, changed by
// truncating, flipping bits, splicing and swapping values, read at several
// document versions and in a column, personalised, compiled, rewritten,
// prepared and written out. Nothing may crash or leak; the only failures
// allowed are the blocks' own problem texts; no width is ever negative.

#include "html/element.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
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
using Quillmere::Responsive::Element;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::markup;
using ResponsiveTest::TestResources;

namespace {

std::vector<std::string> const corpus = {
    R"({"type":"text","content":"Hi {$name}\nline\n","font":{"size":14,"lineHeight":"1em"},"margin":10})",
    R"({"type":"text","content":"","url":"http://t.example/{$name}","padding":{"left":4}})",
    R"({"type":"link","label":"Go {$name}","align":"center","link":{"url":"http://a.example/?x=1","title":"{$name}",
        "params":{"id":"{$id}","n":5},"css":{"color":"red"},"attributes":{"rel":"x"}},"font":{"color":"#000"},
        "rewrite":{"links":[{"domain":{"contains":"a"},"params":{"p":"{$id}"},"unique":true,"last":1}]}})",
    R"({"type":"unsubscribe","label":"Bye","link":"mailto:x@example.com","css":{"a":"b"},"attributes":{"title":5}})",
    R"({"type":"button","label":"Buy","size":{"left":5,"top":"7"},"color":"red","corners":"round",
        "font":{"size":"16px"},"link":{"url":"http://shop.example/{$name}"},"css":{"border":"0"},
        "attributes":{"target":"_blank"},"rewrite":{"links":[{"params":{"b":"1"}}]},"margin":{"left":300,"right":300}})",
    R"({"type":"button","label":"{if $id > 3}big{/if}","size":"large","color":"grey","padding":8})",
    R"({"type":"heading","content":"Title {$name}","size":"9","align":"right","font":{"weight":"bold"},
        "link":{"href":"http://h.example/","title":"t"},"visibility":{"device":"mobile"}})",
    R"({"type":"spacer","height":"20px","css":{"line-height":"1px"},"attributes":{"bgcolor":"#eee"}})",
    R"({"type":"separator","color":"#f00","style":"dotted","height":3,"margin":10,"padding":10,
        "css":{"margin":"0"},"attributes":{"class":"x"},"visibility":{"client":"mailonly"}})",
    R"({"type":"webversion","label":"Web","link":{"url":"http://w.example/"},"align":5})",
};

Mutator::Classes const classes = {
    {"10", "-5", "0", "2.5", "\"15\"", "true", "null", "[]", "{}", "4294967297", "-2147483649", "\"\"", "\"20px\""},
    {"\"text\"", "\"link\"", "\"unsubscribe\"", "\"webversion\"", "\"button\"", "\"heading\"", "\"spacer\"",
     "\"separator\""},
    {"\"{$name}\"", "\"{$id}\"", "\"{if}\"", "\"{1 / $zero}\"", "\"http://a.example/\"", "\"#x\"", "\"mailto:a@b\"",
     "\"HTTP://A.example/ b?q=1\"", "\"red\"", "\"round\""},
};

std::vector<std::string> const tokens = {"{",          "}",          "[",
                                         "]",          ",",          ":",
                                         "\"link\":{", "\"url\":",   "\"params\":{",
                                         "\"size\":",  "\"font\":{", "\"rewrite\":{\"links\":[",
                                         "\n"};

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("id", Karvolin::VariantValue(7L));
    data.assign("zero", Karvolin::VariantValue(0L));
    return data;
}

void expectNoNegativeWidth(std::string const& text)
{
    static std::regex const negative(R"(width="-|width:-|padding-[a-z]+:-|height="-)");
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
}

// Runs `step`; a block's own problem is an allowed outcome.
template <typename Step>
void allowProblem(Step const& step)
{
    try {
        step();
    } catch (std::runtime_error const&) {
    }
}

void exercise(Value const& item, Karvolin::Data const& data, LinkSettings& rules, bool personalise)
{
    for (auto const& context : {document(28), document(20), document(15), column(130, 24)}) {
        std::shared_ptr<Element const> element = Element::create(context, item);
        if (personalise) element = element->personalize(&data);
        ASSERT_NE(element, nullptr);
        allowProblem([&] { (void)element->compile(true); });
        allowProblem([&] { (void)element->json(); });
        if (auto changed = element->modify(rules)) element = changed;
        for (unsigned flags : {0u, 8u | 32u | 64u}) {
            TestResources resources;
            resources.serve("http://t.example/Ann", "loaded\ntext");
            std::shared_ptr<Quillmere::Responsive::Generator const> generator;
            allowProblem([&] { generator = element->prepare(&resources, flags); });
            if (!generator) continue;
            (void)generator->enabled(flags);
            allowProblem([&] {
                expectNoNegativeWidth(
                    markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); }));
            });
            allowProblem([&] {
                expectNoNegativeWidth(
                    markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, context->width()); }));
            });
        }
    }
}

void run(uint32_t seed, size_t count)
{
    Karvolin::Data const data = recipient();
    LinkSettings rules(Version(28),
                       Parsed(R"([{"params":{"doc":"{$id}"}},{"regex":"(a+)+$","protocol":"https"}])").value());
    LinkSettings personal(rules, &data);
    Mutator mutator(corpus, seed, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value item;
        try {
            item = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(text);
        // Compiling templates is the costly part: every third item only.
        exercise(item, data, personal, i % 3 == 0);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(BlockRobustness, MutatedBlocks1)
{
    run(11, 1500);
}
TEST(BlockRobustness, MutatedBlocks2)
{
    run(12, 1500);
}
