// Hostile raw HTML and picture blocks: HTML texts changed by truncating,
// flipping bits, splicing and inserting markup (conditional comments,
// links, pictures, unbalanced tables), taken as a document's raw content
// and as html blocks at both back ends, rewritten, prepared with and
// without embedding and written out; image block items changed the same
// way, measured against pictures of odd sizes. Nothing may crash or leak;
// the only failures allowed are the blocks' own problem texts; no width is
// ever negative.

#include "html/element.h"
#include "json/parsed.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/linksettings.h"
#include "responsive/outputflags.h"
#include "responsive/rawhtml.h"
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
using Quillmere::Responsive::Image;
using Quillmere::Responsive::ImageModifier;
using Quillmere::Responsive::LinkModifier;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::RawHtml;
using Quillmere::Responsive::Version;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::markup;
using ResponsiveTest::png;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// The seeds cover conditional comments that open a table in one comment and close it in another,
// unquoted and single-quoted attributes, an address with a blank in it, misnested tags, and a
// picture and a link without an address. serve() answers for a.png but not for b.png or
// missing.png, so pictures that cannot be fetched are covered too.
std::vector<std::string> const html = {
    R"(<table><tr><td><a href="http://a.example/x?y=1">A</a><img src="http://i.example/a.png" alt="a">)"
    R"(</td></tr></table>)",
    R"(<!--[if mso]><table><tr><td><a href="http://a.example/o">o</a><![endif]--><p>Hi</p>)"
    R"(<!--[if mso]></td></tr></table><![endif]-->)",
    R"(<div><!--[if gte mso 9]><v:rect><a href='http://b.example/ b'>B</a></v:rect><![endif]-->)"
    R"(<img src=http://i.example/b.png></div>)",
    R"(text <b>bold <i>both</b> italic</i> &amp; &nbsp; &#x41; <br><img><a>no link</a><a href="#top">top</a>)",
    R"(<!--[if !mso]><!-- --><a href="mailto:x@y.example">m</a><!--<![endif]--><img src="http://i.example/missing.png">)",
};

// Besides whole tags the list has halves of comments and conditional comments, single delimiters,
// a two-byte UTF-8 character and a byte that is no UTF-8.
std::vector<std::string> const markupTokens = {
    "<!--[if mso]>", "<![endif]-->", "<!--", "-->", "]>", "<![endif", "<a href=\"http://a.example/\">", "</a>",
    "<img src=\"http://i.example/a.png\">", "<table>", "<tr>", "<td>", "</table>", "<", ">", "\"", "'", "&", "\0",
    "\xc3\xa9", "\xff",
};

// The second item's side margins add up to 800 beside a width of 50%, on a picture served with
// width 0: widths worked out by subtraction or by ratio meet their edge cases here.
std::vector<std::string> const images = {
    R"({"type":"image","src":"http://i.example/a.png","alt":"A","width":"300px","height":"100px","align":"center",
        "link":{"url":"http://l.example/?q=1","title":"T"},"img":{"css":{"border":"1px solid"}},"a":{"css":{"color":"red"}},
        "rewrite":{"links":[{"params":{"b":"1"}}]},"margin":5,"padding":{"left":3}})",
    R"({"type":"image","source":"http://i.example/zero.png","width":"50%","margin":{"left":400,"right":400}})",
    R"({"type":"image","src":"http://i.example/huge.png","height":"20px","visibility":{"device":"mobile"}})",
};

// Each entry is a complete JSON value, quotes included, so putting one in the place of another
// leaves the item well formed. The first group holds sizes (negative, beyond 32 bits, over 100%,
// without a number), the second addresses and template texts.
Mutator::Classes const imageClasses = {
    {"\"300px\"", "\"-5px\"", "\"99999999999px\"", "\"50%\"", "\"200%\"", "\"-200%\"", "\"1e9%\"", "\"px\"", "0", "300",
     "null", "\"\""},
    {"\"http://i.example/a.png\"", "\"http://i.example/zero.png\"", "\"http://i.example/huge.png\"",
     "\"http://i.example/none.png\"", "\"{$name}\"", "\"{if}\"", "\"\""},
};

std::vector<std::string> const jsonTokens = {"{", "}", "[", "]", ",", ":", "\"width\":", "\"height\":", "\"link\":{",
                                             "\"url\":", "\"img\":{\"css\":{", "\"margin\":", "\n"};

// Adds a parameter to every picture.
class Touch : public ImageModifier {
public:
    // Changes the picture through the reference and keeps no state, so one Touch can serve every
    // version and context.
    void replaceImage(Image& image) override { image.attribute("data-seen", "1"); }
};

// Looks for a minus sign right after the attribute's quote or the style's colon: "max-width:-20px"
// is caught through "width:-". None of the HTML seeds holds a width, while the picture values do
// hold negative ones that must not reach the output.
void expectNoNegativeWidth(std::string const& text)
{
    static std::regex const negative(R"(width="-|width:-|padding-[a-z]+:-|height="-)");
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
}

// Swallows std::runtime_error and what derives from it; any other exception leaves the test as a
// failure. An EXPECT that fails inside a step is recorded without throwing, so it survives the
// catch.
template <typename Step>
void allowProblem(Step const& step)
{
    try {
        step();
    } catch (std::runtime_error const&) {
    }
}

void serve(TestResources& resources)
{
    resources.serve("http://i.example/a.png", png(640, 480), "image/png");
    resources.serve("http://i.example/zero.png", png(0, 10), "image/png");
    // 0xffffffff is the largest unsigned 32-bit width; read as a signed number it would be -1.
    resources.serve("http://i.example/huge.png", png(0xffffffff, 1), "image/png");
}

// Prepares, embeds and writes `element` as a top-level row and in a column.
void write(std::shared_ptr<Element const> const& element, int32_t width)
{
    for (unsigned flags : {0u, OutputFlags::embed | OutputFlags::lenient}) {
        TestResources resources;
        serve(resources);
        std::shared_ptr<Quillmere::Responsive::Generator const> generator;
        // When prepare() throws, the pointer stays null and this set of flags is passed over.
        allowProblem([&] { generator = element->prepare(&resources, flags); });
        if (!generator) continue;
        TestMIME mime;
        // Stands outside allowProblem, so an exception here fails the test.
        generator->prepare(mime);
        allowProblem([&] {
            expectNoNegativeWidth(markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); }));
        });
        // A step of its own: a problem in the top-level row does not keep the cell from being
        // written.
        allowProblem([&] {
            expectNoNegativeWidth(markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, width); }));
        });
    }
}

void exerciseHtml(std::string const& text, LinkModifier& rules)
{
    Touch touch;
    // 23 and 24 lie on either side of the change from libxml2's reading of markup to HTML5's.
    for (uint64_t version : {14u, 23u, 24u, 28u}) {
        allowProblem([&] {
            // These calls share one step: the first problem ends them for this version, and the
            // block below is still tried.
            RawHtml const raw(Version(version), text);
            (void)raw.html();
            if (auto changed = raw.modify(rules)) (void)changed->html();
            if (auto changed = raw.modify(touch)) (void)changed->html();
        });
        Value item = Value::newObject();
        item.set("type", Value("html"));
        item.set("content", Value(text));
        // The block's own rule comes on top of the rules passed in, so both kinds of rewriting
        // meet on the same links.
        item.set("rewrite", Parsed(R"({"links":[{"params":{"own":"1"}}]})").value());
        std::shared_ptr<Element const> element = Element::create(document(version), item);
        (void)element->images();
        (void)element->json();
        // The changes build on each other: the second modify() works on the first one's result,
        // and an empty answer keeps the element as it was.
        if (auto changed = element->modify(rules)) element = changed;
        if (auto changed = element->modify(touch)) element = changed;
        write(element, 580);
    }
}

void exerciseImage(Value const& item, LinkModifier& rules)
{
    Touch touch;
    for (auto const& context : {document(28), document(26), column(130, 24)}) {
        std::shared_ptr<Element const> element = Element::create(context, item);
        // Only compile() may report a problem here; an exception from create(), json() or modify()
        // fails the test.
        allowProblem([&] { (void)element->compile(true); });
        (void)element->json();
        if (auto changed = element->modify(rules)) element = changed;
        if (auto changed = element->modify(touch)) element = changed;
        write(element, context->width());
    }
}

void runHtml(uint32_t seed, size_t count)
{
    // The nested repeat in "(a+)+$" can make a backtracking matcher take exponential time on a
    // long run of "a" that does not end the text.
    LinkSettings rules(Version(28), Parsed(R"([{"params":{"doc":"1"}},{"regex":"(a+)+$","protocol":"https"}])").value());
    Mutator mutator(html, seed, {.tokens = markupTokens});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(text);
        exerciseHtml(text, rules);
        // Stops at the first input that fails, so the trace names that one alone.
        if (::testing::Test::HasFailure()) return;
    }
}

void runImages(uint32_t seed, size_t count)
{
    LinkSettings rules(Version(28), Parsed(R"([{"params":{"doc":"1"}}])").value());
    Mutator mutator(images, seed, {.tokens = jsonTokens, .classes = imageClasses});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value item;
        try {
            item = Parsed(text).value();
        } catch (std::runtime_error const&) {
            // A text that is no longer JSON still counts as one of the tries, so fewer than
            // `count` items may reach the blocks.
            continue;
        }
        SCOPED_TRACE(text);
        exerciseImage(item, rules);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(HtmlRobustness, MutatedRawHtml1)
{
    // 150 texts at four versions with two sets of flags make up to 1200 passes through write()'s
    // loop.
    runHtml(21, 150);
}

TEST(HtmlRobustness, MutatedRawHtml2)
{
    runHtml(23, 150);
}

TEST(HtmlRobustness, MutatedImageBlocks)
{
    runImages(22, 1500);
}
