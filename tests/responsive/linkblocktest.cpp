// The link block under its three names: the "a" element it writes, its
// alignment, the document's link rules followed by the block's own, labels
// that fail, and the JSON it writes back.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/version.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;

namespace {

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("zero", Karvolin::VariantValue(0L));
    return data;
}

std::string cell(std::shared_ptr<Element const> const& element, unsigned flags = 0)
{
    return content(*element->prepare(nullptr, flags));
}

// The rules of a document, as its "rewrite" {"links"} reads.
LinkSettings rules(char const* links)
{
    return LinkSettings(Version(28), json(links));
}

} // namespace

TEST(LinkBlock, Markup)
{
    struct Case {
        char const* label;
        char const* item;
        char const* cell;
    };
    Case const cases[] = {
        {"plain", R"({"type":"link","label":"Read","link":{"url":"http://a.example/x","title":"T"}})",
         R"(<td align="left" style="text-align:left;"><a href="http://a.example/x" title="T">Read</a></td>)"},
        {"unsubscribe", R"({"type":"unsubscribe","label":"Read","link":{"url":"http://a.example/x","title":"T"}})",
         R"(<td align="left" style="text-align:left;"><a href="http://a.example/x" title="T">Read</a></td>)"},
        {"webversion", R"({"type":"webversion","label":"Read","link":{"url":"http://a.example/x","title":"T"}})",
         R"(<td align="left" style="text-align:left;"><a href="http://a.example/x" title="T">Read</a></td>)"},
        // No link at all: still an "a", with empty address and title.
        {"no link", R"({"type":"link","label":"Nowhere","align":"center"})",
         R"(<td align="center" style="text-align:center;"><a href="" title="">Nowhere</a></td>)"},
        // Later steps win: the font's colour over the link's, the block's
        // attributes over the link's title.
        {"every setting",
         R"({"type":"link","label":"Go <now>","align":"right","font":{"color":"#f00"},"css":{"font-weight":"bold"},
             "attributes":{"target":"_blank","title":"block title"},
             "link":{"url":"http://e.example/","title":"link title","css":{"color":"blue","text-decoration":"none"},
                     "attributes":{"rel":"nofollow","href":"http://ignored.example/"},"params":{"utm":"x"}}})",
         R"(<td align="right" style="text-align:right;"><a rel="nofollow" href="http://e.example/?utm=x" )"
         R"(title="block title" target="_blank" style="color:#f00;font-weight:bold;text-decoration:none;">)"
         R"(Go &lt;now&gt;</a></td>)"},
    };
    for (Case const& test : cases) {
        auto const element = block(test.item);
        EXPECT_STREQ(element->type(), "link") << test.label;
        EXPECT_EQ(cell(element), test.cell) << test.label;
    }
}

TEST(LinkBlock, Labels)
{
    Karvolin::Data const data = recipient();
    auto const element =
        block(R"({"type":"link","label":"Hi {$name}","link":{"url":"http://a.example/{$name}","title":"{$name}"}})")
            ->personalize(&data);
    EXPECT_EQ(
        cell(element),
        R"(<td align="left" style="text-align:left;"><a href="http://a.example/Ann" title="Ann">Hi Ann</a></td>)");

    // A label that fails: an error without flag 8, its source with it (the
    // first prepare's flags stay with the block).
    auto const failing = block(R"({"type":"link","label":"{1 / $zero}"})");
    auto const strict = failing->personalize(&data);
    EXPECT_THROW(cell(strict), std::runtime_error);
    EXPECT_THROW(strict->json(), std::runtime_error);
    auto const lenient = failing->personalize(&data);
    EXPECT_EQ(cell(lenient, 8),
              R"(<td align="left" style="text-align:left;"><a href="" title="">{1 / $zero}</a></td>)");
    EXPECT_EQ(lenient->json().get("label").c_str(), std::string("{1 / $zero}"));
}

// The document's rules first, then the block's own, which see the address
// the document's rules left; neither touches an anchor or a mailto address.
TEST(LinkBlock, Rewriting)
{
    struct Case {
        char const* label;
        char const* link;
        char const* href; // after rewriting, as written; empty when no copy was made
    };
    Case const cases[] = {
        // The block's rule tests for what the document's rule added.
        {"both rule sets", R"({"url":"http://shop.example/p"})", "http://shop.example/p?doc=1&amp;own=1"},
        {"normal form", R"({"url":"HTTPS://Shop.Example/p?x=1"})", "https://shop.example/p?x=1&amp;doc=1&amp;own=1"},
        {"anchor", R"({"url":"#top"})", ""},
        {"mailto", R"({"url":"mailto:ann@example.com"})", ""},
        {"no address", R"({"title":"t"})", ""},
    };
    LinkSettings document = rules(R"([{"params":{"doc":"1"}}])");
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        std::string const item = std::string(R"({"type":"link","label":"L","link":)") + test.link +
                                 R"(,"rewrite":{"links":[{"url":{"contains":"doc=1"},"params":{"own":"1"}}]}})";
        auto const element = block(item);
        auto const changed = element->modify(document);
        if (*test.href == '\0') {
            EXPECT_EQ(changed, nullptr);
            continue;
        }
        ASSERT_NE(changed, nullptr);
        EXPECT_NE(cell(changed).find(std::string("href=\"") + test.href + "\""), std::string::npos) << cell(changed);
        // The element read from the document keeps its link.
        EXPECT_EQ(cell(element).find("doc=1"), std::string::npos);
        EXPECT_STREQ(changed->type(), "link");
    }

    // The block's own rules run only while a document's rules do: a block
    // that is never modified writes its address as read.
    auto const element =
        block(R"({"type":"link","link":"http://shop.example/","rewrite":{"links":[{"params":{"own":"1"}}]}})");
    EXPECT_NE(cell(element).find("href=\"http://shop.example/\""), std::string::npos);
    LinkSettings none;
    auto const changed = element->modify(none);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(cell(changed).find("href=\"http://shop.example/?own=1\""), std::string::npos);
}

TEST(LinkBlock, Json)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* item;
        char const* written;
    };
    Case const cases[] = {
        {R"({"type":"unsubscribe","label":"Bye {$name}","link":{"url":"http://a.example/u","params":{"id":7}}})",
         R"({"type":"unsubscribe","label":"Bye Ann","link":{"url":"http://a.example/u?id=7","params":{"id":7}}})"},
        // An empty label and an empty link leave the members as read.
        {R"({"type":"link","label":"{$missing}","link":{"url":""}})",
         R"({"type":"link","label":"{$missing}","link":{"url":""}})"},
    };
    for (Case const& test : cases) {
        Value const written = block(test.item)->personalize(&data)->json();
        EXPECT_TRUE(written.equals(json(test.written))) << written.json();
    }
}

TEST(LinkBlock, Compile)
{
    EXPECT_TRUE(block(R"({"type":"link","label":"{$a}","link":{"url":"{$b}","title":"{$c}"}})")->compile(false));
    char const* const broken[] = {
        R"({"type":"link","label":"{if}"})",
        R"({"type":"link","link":{"url":"{if}"}})",
        R"({"type":"link","link":{"title":"{if}"}})",
        R"({"type":"link","rewrite":{"links":[{"params":{"p":"{if}"}}]}})",
    };
    for (char const* item : broken) {
        EXPECT_FALSE(block(item)->compile(true)) << item;
        EXPECT_THROW(block(item)->compile(false), std::runtime_error) << item;
    }
}
