// Hostile composite content: RSS feeds changed by truncating, flipping bits,
// splicing and inserting markup (entities, CDATA, scripts, enclosures);
// imported JSON and rows of columns changed the same way; third-party HTML
// cleaned at both parsers. Nothing may crash, leak or hang; the only
// failures allowed are the blocks' own problem texts; cleaned HTML always
// reads back with nothing left to remove; no width is ever negative.

#include "html/element.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blocks/container.h"
#include "responsive/blocks/feedblock.h"
#include "responsive/blocks/importblock.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "responsive/safehtml.h"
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
using Quillmere::Responsive::Container;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::FeedBlock;
using Quillmere::Responsive::ImportBlock;
using Quillmere::Responsive::SafeHtml;
using Quillmere::Responsive::Version;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::markup;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// The raw strings need the ~ delimiter because the markup itself holds )" as in x()">, which would
// end a plain raw string. The first feed pairs an item with CDATA, entities and an enclosure with
// one whose description is escaped and whose picture sits in a media:group; its title opens an
// {if} that is never closed. The second feed has only empty elements and an empty item.
std::vector<std::string> const feeds = {
    R"~(<?xml version="1.0"?><rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel><title>T</title>)~"
    R"~(<item><title>A &amp; B &#233; {$name}</title><link>http://n.example/?a=1&amp;b=2</link>)~"
    R"~(<description><![CDATA[<p onclick="x()">d <script>x()</script><a href="javascript:x()">l</a></p>]]></description>)~"
    R"~(<enclosure url="http://i.example/a.png" type="image/png" length="12"/></item>)~"
    R"~(<item><title>{if $x}</title><description>&lt;b&gt;b&lt;/b&gt;&lt;!--[if mso]&gt;&lt;iframe&gt;</description>)~"
    R"~(<media:group><media:content url="http://i.example/b.png" type="image/png"/></media:group></item>)~"
    R"~(</channel></rss>)~",
    R"~(<rss version="2.0"><channel><item><title/><link/><description/></item><item/></channel></rss>)~",
};

// Character references are the sharpest tokens here: &#xD800; names a surrogate, &#99999999; lies
// beyond the last code point 10FFFF, and &Eacute; is known to HTML but not predefined in XML. The
// byte ff never occurs in valid UTF-8.
std::vector<std::string> const feedTokens = {
    "<item>", "</item>", "<title>", "</title>", "<description>", "</description>", "<![CDATA[", "]]>", "&amp;",
    "&#xD800;", "&#99999999;", "&Eacute;", "<script>", "</script>", "{", "{ldelim}", "{$name}", "<", ">", "\"",
    "<enclosure type=\"image/png\" url=\"javascript:x()\"/>", "\0", "\xff",
};

// The first list imports the URL under which serve() answers with this same text, so an import
// meets itself. The second has the edge sizes: 0 gives a column of width 0, and 268 counts as 268
// - 256 = 12.
std::vector<std::string> const lists = {
    R"~([{"type":"text","content":"A {$name}"},{"type":"columns","columns":[{"size":3,"blocks":[{"type":"text"}]},
        {"size":"9","blocks":[{"type":"container","blocks":[{"type":"spacer"}]}]}]},
        {"type":"container","rows":[{"type":"separator"}],"visibility":{"client":"webonly"}},
        {"type":"import","url":"http://b.example/self.json"},{"type":"feed","url":"http://f.example/news.rss"}])~",
    R"~({"type":"columns","background":{"color":"red"},"columns":[{"size":0},{"size":268},{"backgroundColor":"#fff",
        "rows":[{"type":"image","src":"http://i.example/a.png"}]}]})~",
};

// Tokens of one group fit the same place in the JSON, so an exchange within a group keeps the text
// well formed and the change reaches the blocks instead of stopping at the parser.
Mutator::Classes const listClasses = {
    {"\"text\"", "\"columns\"", "\"container\"", "\"import\"", "\"feed\"", "\"separator\"", "\"dummy\""},
    {"3", "\"9\"", "0", "268", "-1", "12.5", "null", "true"},
};

std::vector<std::string> const jsonTokens = {"{", "}", "[", "]", ",", ":", "\"blocks\":", "\"rows\":",
                                             "\"columns\":", "\"size\":", "\"type\":", "\n"};

// Between them these hold a scheme behind a leading space, conditional comments, a form and a
// frame inside a table cell, tags closed in the wrong order, and a script inside an svg.
std::vector<std::string> const hypertext = {
    R"~(<p onclick="x()">a<script>x()</script><a href=" javascript:x()">l</a><!--[if mso]><b>c</b><![endif]--></p>)~",
    R"~(<table><tr><td><form><input></form><iframe src="x"></iframe></td></tr></table><b style="x:expression(y)">b</b>)~",
    R"~(<b onmouseover="x()"><p>mis<i>nested</b>text</i></p><svg><script>x()</script></svg><style>*{}</style>)~",
};

std::vector<std::string> const htmlTokens = {
    "<script>", "</script>", "<iframe>", "<!--", "-->", "<![endif]-->", " onload=\"x()\"", " href=\"javascript:x()\"",
    "<", ">", "\"", "'", "&#x09;", "&", "</", "<b>", "</b>", "<p>", "\0", "\xff",
};

void expectNoNegativeWidth(std::string const& text)
{
    // Static, so the pattern is compiled once: the feed test alone can come here 150 * 2 * 2 * 2 =
    // 1200 times. It matches attributes such as width="-20" as well as inline styles such as
    // padding-left:-5px.
    static std::regex const negative(R"~(width="-|width:-|padding-[a-z]+:-|height="-)~");
    EXPECT_FALSE(std::regex_search(text, negative)) << text;
}

template <typename Step>
void allowProblem(Step const& step)
{
    // Only runtime_error counts as a problem text. A logic_error such as out_of_range, or a
    // bad_alloc, still escapes and fails the test.
    try {
        step();
    } catch (std::runtime_error const&) {
    }
}

// Answers the loads of the composite blocks: the feed, the imported list,
// the pictures.
void serve(TestResources& resources, std::string const& feed, std::string const& list)
{
    resources.serve("http://f.example/news.rss", feed, "application/rss+xml");
    resources.serve("http://b.example/self.json", list, "application/json");
    resources.serve("http://i.example/a.png", ResponsiveTest::png(640, 480), "image/png");
    // A picture with a zero dimension: scaling by the ratio of its sides must not divide by it.
    resources.serve("http://i.example/b.png", ResponsiveTest::png(0, 10), "image/png");
}

// Prepares, embeds and writes `element` as a top-level row and in a column,
// its loads answered with `feed` and `list`.
void write(std::shared_ptr<Element const> const& element, std::string const& feed, std::string const& list,
           int32_t width)
{
    for (unsigned flags : {0u, OutputFlags::embed | OutputFlags::lenient}) {
        // Made anew in each pass, so no load or problem carries over from one set of flags to the
        // other.
        TestResources resources;
        serve(resources, feed, list);
        std::shared_ptr<Quillmere::Responsive::Generator const> generator;
        allowProblem([&] { generator = element->prepare(&resources, flags); });
        // When prepare threw, the assignment never happened and the pointer is still null, so
        // there is nothing to write for these flags.
        if (!generator) continue;
        TestMIME mime;
        // Not wrapped in allowProblem: once a generator exists, adding its MIME parts may not
        // throw at all. It comes before the markup is written.
        generator->prepare(mime);
        allowProblem([&] {
            expectNoNegativeWidth(markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); }));
        });
        // Wrapped apart from the outer row, so a problem there does not skip the cell.
        allowProblem([&] {
            expectNoNegativeWidth(markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, width); }));
        });
    }
}

} // namespace

TEST(CompositeRobustness, MutatedFeeds)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    // The pairs in nests are the opening and closing marks of an item and of a CDATA section.
    Mutator mutator(feeds, 48, {.tokens = feedTokens, .nests = {{"<item>", "</item>"}, {"<![CDATA[", "]]>"}}});
    for (int i = 0; i < 150; ++i) {
        std::string const feed = mutator.next();
        SCOPED_TRACE(feed);
        for (uint64_t version : {23u, 28u}) {
            auto const element = Element::create(document(version), ResponsiveTest::json(
                R"~({"type":"feed","url":"http://f.example/news.rss","separator":{"color":"#000"}})~"));
            // The cast to a reference throws if the element is not a feed block. Calling items()
            // directly checks the parsed feed without any load.
            auto const& feedBlock = dynamic_cast<FeedBlock const&>(*element);
            // Every description comes out clean, however the feed is broken.
            auto const made = feedBlock.items(feed.data(), feed.size(), false);
            for (auto const& child : made->children()) {
                Value const content = child->settings().json().get("content");
                // Children of other types, or without text content, hold no cleaned HTML to
                // compare.
                if (!content.isString() || std::string(child->type()) != "html") continue;
                std::string const html = content.c_str();
                EXPECT_EQ(SafeHtml::clean(Version(version), html), html);
            }
            write(element->personalize(&data), feed, "[]", 280);
            std::vector<std::shared_ptr<Element const>> answers;
            TestResources resources;
            serve(resources, feed, "[]");
            // The count is read as soon as expand returns, so the answer must have arrived by
            // then, and exactly once, even for a feed that cannot be read.
            element->expand(&resources, [&answers](std::shared_ptr<Element const>&& e) { answers.push_back(e); });
            EXPECT_EQ(answers.size(), 1u);
        }
        // EXPECT does not stop the test; leaving here keeps one bad input from being followed by
        // reports for all the later ones.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CompositeRobustness, MutatedListsAndColumns)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    Mutator mutator(lists, 49, {.tokens = jsonTokens, .classes = listClasses});
    for (int i = 0; i < 200; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(text);
        // Imported: the text is the JSON an import block loads, itself
        // imported again by the import in it.
        for (auto const& context : {document(28), column(180, 22)}) {
            auto const import =
                Element::create(context, ResponsiveTest::json(R"~({"type":"import","url":"http://b.example/self.json"})~"));
            // The feed stays intact, so what varies between rounds is the list alone.
            write(import->personalize(&data), feeds[0], text, context->width());
            std::vector<std::shared_ptr<Element const>> answers;
            TestResources again;
            serve(again, feeds[0], text);
            import->expand(&again, [&answers](std::shared_ptr<Element const>&& e) { answers.push_back(e); });
            EXPECT_EQ(answers.size(), 1u);
        }
        // As a document's own element.
        Value item;
        // Text that is no longer JSON has had its turn through the import above; there is no
        // element to build from it.
        try {
            item = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        for (auto const& context : {document(28), column(280, 16)}) {
            // The result is used without a null check, so create has to return an element for
            // whatever the JSON holds, including an array like the first list.
            auto const element = Element::create(context, item);
            (void)element->json();
            (void)element->images();
            // Broken template tags are expected, so compile may report a problem; json() and
            // images() above may not throw.
            allowProblem([&] { (void)element->compile(true); });
            write(element->personalize(&data), feeds[0], text, context->width());
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CompositeRobustness, MutatedHtmlIsCleaned)
{
    Mutator mutator(hypertext, 50, {.tokens = htmlTokens, .nests = {{"<b>", "</b>"}, {"<!--", "-->"}}});
    for (int i = 0; i < 1500; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(text);
        for (uint64_t version : {23u, 28u}) {
            // The output is compared with its own cleaning, not with the input, which may rightly
            // differ. If removing a tag joined the text around it into a new one, the second pass
            // would change it again and the test would fail. Both passes use one version, as two
            // parsers may read the same broken markup differently.
            std::string const once = SafeHtml::clean(Version(version), text);
            // Read again by the same parser, nothing is left to remove.
            EXPECT_EQ(SafeHtml::clean(Version(version), once), once);
        }
        if (::testing::Test::HasFailure()) return;
    }
}
