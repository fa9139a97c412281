// The button block: its markup above version 20 and the legacy markup up to
// 20 (with the steps at 18/19 and 15/16), sizes, colours, corners, the
// label's colour, its link rewritten by the document's rules and then by its
// own, and the JSON it writes back.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/generator.h"
#include "responsive/linksettings.h"
#include "responsive/version.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::LinkSettings;
using Quillmere::Responsive::Version;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;

namespace {

std::string const anchor = R"(<a href="http://shop.example/" title="" style="color:#ffffff;">Buy</a>)";

std::string paddings(int left, int right, int top, int bottom)
{
    return "padding-bottom:" + std::to_string(bottom) + "px;padding-left:" + std::to_string(left) +
           "px;padding-right:" + std::to_string(right) + "px;padding-top:" + std::to_string(top) + "px;";
}

// A button with a link to the shop, labelled Buy, and `more` members.
std::string button(std::string const& more = "")
{
    return R"({"type":"button","label":"Buy","link":{"url":"http://shop.example/"})" +
           (more.empty() ? "" : "," + more) + "}";
}

std::string cell(std::string const& item, uint64_t version, unsigned flags = 0)
{
    auto const element = block(item, version);
    return content(*element->prepare(nullptr, flags));
}

std::string row(std::string const& item, uint64_t version, unsigned flags = 0)
{
    auto const element = block(item, version);
    return ResponsiveTest::outerrow(*element->prepare(nullptr, flags));
}

} // namespace

TEST(ButtonBlock, CurrentMarkup)
{
    struct Case {
        char const* label;
        std::string item;
        std::string cell;
    };
    std::string const inner = R"(<td align="center" bgcolor="#2ba6cb" style="background:#2ba6cb;)";
    std::vector<Case> const cases = {
        {"default size", button(),
         R"(<td><table class="button"><tr>)" + inner + paddings(0, 0, 10, 10) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"size on every side", button(R"("size":12)"),
         R"(<td><table class="button"><tr>)" + inner + paddings(12, 12, 12, 12) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"size by side", button(R"("size":{"top":5})"),
         R"(<td><table class="button"><tr>)" + inner + paddings(0, 0, 5, 0) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"size name", button(R"("size":"large")"),
         R"(<td><table class="button"><tr>)" + inner + paddings(0, 0, 10, 10) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"negative size", button(R"("size":-3)"),
         R"(<td><table class="button"><tr>)" + inner + paddings(0, 0, 0, 0) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"corners and device", button(R"("corners":"round","visibility":{"device":"mobile"})"),
         R"(<td><table class="show-for-small round button"><tr>)" + inner + paddings(0, 0, 10, 10) + "\">" + anchor +
             "</td></tr></table></td>"},
        // With a link the block's attributes go to the "a", its css stays on
        // the cell; the label's own font colour wins over the link's.
        {"link with every setting",
         R"({"type":"button","label":"Buy","color":"#000","css":{"border":"1px solid"},"attributes":{"target":"_blank"},
             "font":{"color":"#ff0","size":"16px"},
             "link":{"url":"http://shop.example/","title":"Shop","css":{"color":"red"},"attributes":{"rel":"x"}}})",
         R"(<td><table class="button"><tr><td align="center" bgcolor="#000" style="background:#000;border:1px solid;)" +
             paddings(0, 0, 10, 10) +
             R"("><a rel="x" href="http://shop.example/" title="Shop" target="_blank" style="color:#ff0;font-size:16px;">)"
             "Buy</a></td></tr></table></td>"},
        // Without an address the label, the font and the block's attributes
        // go to the cell.
        {"no link", R"({"type":"button","label":"Buy","attributes":{"data-x":"1"},"link":{"url":""}})",
         R"(<td><table class="button"><tr><td data-x="1" align="center" bgcolor="#2ba6cb" style="background:#2ba6cb;)"
         "color:#ffffff;" +
             paddings(0, 0, 10, 10) + "\">Buy</td></tr></table></td>"},
    };
    for (Case const& test : cases) EXPECT_EQ(cell(test.item, 25), test.cell) << test.label;
}

TEST(ButtonBlock, LegacyMarkup)
{
    struct Case {
        char const* label;
        std::string item;
        uint64_t version;
        std::string cell;
    };
    std::string const oldAnchor = R"(<a href="http://shop.example/" title="" style="color:#ffffff;)"
                                  R"(font-family:Arial, Helvetica, sans-serif;line-height:1em;">Buy</a>)";
    std::vector<Case> const cases = {
        {"version 20: the block's padding on the button cell", button(R"("padding":4,"size":12)"), 20,
         R"(<td><table class="button"><tr><td style="background:#2ba6cb;)" + paddings(4, 4, 4, 4) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"version 19", button(), 19,
         R"(<td><table class="button"><tr><td style="background:#2ba6cb;)" + paddings(0, 0, 0, 0) + "\">" + anchor +
             "</td></tr></table></td>"},
        {"version 18: size classes", button(), 18,
         R"(<td><table class="small-button"><tr><td style="background:#2ba6cb;">)" + anchor +
             "</td></tr></table></td>"},
        {"version 18: large", button(R"("size":"large")"), 18,
         R"(<td><table class="large-button"><tr><td style="background:#2ba6cb;">)" + anchor +
             "</td></tr></table></td>"},
        {"version 18: plain button", button(R"("size":"button","corners":"radius")"), 18,
         R"(<td><table class="radius button"><tr><td style="background:#2ba6cb;">)" + anchor +
             "</td></tr></table></td>"},
        {"version 16: colour names as written", button(R"("color":"red")"), 16,
         R"(<td><table class="small-button"><tr><td style="background:red;">)" + oldAnchor + "</td></tr></table></td>"},
        {"version 15: the old palette", button(R"("color":"red")"), 15,
         R"(<td><table class="small-button"><tr><td style="background:#c60f13;">)" + oldAnchor +
             "</td></tr></table></td>"},
        {"version 15: grey", button(R"("color":"grey")"), 15,
         R"(<td><table class="small-button"><tr><td style="background:#e9e9e9;">)" + oldAnchor +
             "</td></tr></table></td>"},
        {"version 15: names are exact", button(R"("color":"Red")"), 15,
         R"(<td><table class="small-button"><tr><td style="background:Red;">)" + oldAnchor + "</td></tr></table></td>"},
    };
    for (Case const& test : cases) EXPECT_EQ(cell(test.item, test.version), test.cell) << test.label;
}

TEST(ButtonBlock, Rows)
{
    std::string const tail =
        R"(<!--[if !mso]><!-- --><td class="expander"></td><!--<![endif]--></tr></table></td></tr></table>)";
    struct Case {
        char const* label;
        std::string item;
        uint64_t version;
        unsigned flags;
        std::string row;
    };
    std::vector<Case> const cases = {
        // Version 20: margin and padding come off the width; the margin the
        // cell got is taken back, the padding goes to the button cell.
        {"version 20", button(R"("margin":10,"padding":4)"), 20, 0,
         R"(<table class="row"><tr><td class="wrapper last"><table class="twelve columns"><tr><td width="552">)"
         R"(<table class="button"><tr><td style="background:#2ba6cb;)" +
             paddings(4, 4, 4, 4) + "\">" + anchor + "</td></tr></table></td>" + tail},
        {"version 18 keeps the margin as padding", button(R"("margin":10,"padding":4)"), 18, 32,
         R"(<table class="row" data-type="button"><tr><td class="wrapper last"><table class="twelve columns"><tr>)"
         R"(<td width="552" style=")" +
             paddings(10, 10, 10, 10) + R"("><table class="small-button"><tr><td style="background:#2ba6cb;">)" +
             anchor + "</td></tr></table></td>" + tail},
        {"device class on every table", button(R"("visibility":{"device":"desktop"})"), 18, 0,
         R"(<table class="row hide-for-small"><tr><td class="wrapper last"><table class="twelve columns hide-for-small">)"
         R"(<tr><td width="580" style=")" +
             paddings(0, 0, 0, 0) +
             R"("><table class="hide-for-small small-button"><tr><td style="background:#2ba6cb;">)" + anchor +
             "</td></tr></table></td>" + tail},
        // Margins wider than the document leave no room; nothing goes negative.
        {"margins wider than the document", button(R"("margin":{"left":400,"right":400})"), 19, 0,
         R"(<table class="row"><tr><td class="wrapper last"><table class="twelve columns"><tr><td width="0">)"
         R"(<table class="button"><tr><td style="background:#2ba6cb;)" +
             paddings(0, 0, 0, 0) + "\">" + anchor + "</td></tr></table></td>" + tail},
        {"version 21: the common layout", button(R"("margin":10)"), 21, 0,
         R"(<table class="row"><tr><td width="100%" style=")" + paddings(10, 10, 10, 10) +
             R"("><table><tr><td class="wrapper last"><table class="twelve columns" width="560" style="width:560px;"><tr>)"
             R"(<td width="560" style=")" +
             paddings(0, 0, 0, 0) +
             R"("><table class="button"><tr><td align="center" bgcolor="#2ba6cb" style="background:#2ba6cb;)" +
             paddings(0, 0, 10, 10) + "\">" + anchor + "</td></tr></table></td>" +
             R"(<!--[if !mso]><!-- --><td class="expander"></td><!--<![endif]--></tr></table></td></tr></table></td></tr></table>)"},
    };
    for (Case const& test : cases) EXPECT_EQ(row(test.item, test.version, test.flags), test.row) << test.label;
}

TEST(ButtonBlock, Labels)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("zero", Karvolin::VariantValue(0L));

    auto const personal =
        block(R"({"type":"button","label":"For {$name}","link":"http://a.example/{$name}"})")->personalize(&data);
    EXPECT_NE(content(*personal->prepare(nullptr, 0))
                  .find(R"(<a href="http://a.example/Ann" title="" style="color:#ffffff;">For Ann</a>)"),
              std::string::npos);

    auto const failing = block(R"({"type":"button","label":"{1 / $zero}"})")->personalize(&data);
    EXPECT_THROW(content(*failing->prepare(nullptr, 0)), std::runtime_error);
    // Every prepare makes a new generator, with its own flags.
    EXPECT_NE(content(*failing->prepare(nullptr, 8)).find(">{1 / $zero}</td>"), std::string::npos);

    EXPECT_TRUE(block(R"({"type":"button","label":"{$a}","link":{"url":"{$b}","title":"{$c}"}})")->compile(false));
    for (char const* item : {R"({"type":"button","label":"{if}"})", R"({"type":"button","link":{"url":"{if}"}})",
                             R"({"type":"button","link":{"title":"{if}"}})"}) {
        EXPECT_FALSE(block(item)->compile(true)) << item;
        EXPECT_THROW(block(item)->compile(false), std::runtime_error) << item;
    }
}

// The button's own "rewrite" rules apply after the document's, as for the
// link block.
TEST(ButtonBlock, Rewriting)
{
    LinkSettings document(Version(28), json(R"([{"params":{"doc":"1"}}])"));
    auto const element = block(button(R"("rewrite":{"links":[{"url":{"contains":"doc=1"},"params":{"own":"1"}}]})"));
    auto const changed = element->modify(document);
    ASSERT_NE(changed, nullptr);
    EXPECT_STREQ(changed->type(), "button");
    EXPECT_NE(content(*changed->prepare(nullptr, 0)).find(R"(href="http://shop.example/?doc=1&amp;own=1")"),
              std::string::npos);
    // The block read from the document keeps its address.
    EXPECT_NE(content(*element->prepare(nullptr, 0)).find(R"(href="http://shop.example/")"), std::string::npos);

    for (char const* link : {R"("#top")", R"("mailto:ann@example.com")", R"("")"}) {
        auto const unchanged = block(std::string(R"({"type":"button","link":)") + link +
                                     R"(,"rewrite":{"links":[{"params":{"own":"1"}}]}})");
        EXPECT_EQ(unchanged->modify(document), nullptr) << link;
    }
}

TEST(ButtonBlock, Json)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    struct Case {
        char const* item;
        char const* written;
    };
    Case const cases[] = {
        // The font says which colour the label has; the link is rendered.
        {R"({"type":"button","label":"Hi {$name}","font":{"size":"16px"},"link":{"url":"http://a.example/{$name}"}})",
         R"({"type":"button","label":"Hi Ann","font":{"size":"16px","color":"#ffffff"},"link":{"url":"http://a.example/Ann"}})"},
        {R"({"type":"button","font":{"color":null}})", R"({"type":"button","font":{"color":"#ffffff"}})"},
        {R"({"type":"button","font":{"color":"#123"}})", R"({"type":"button","font":{"color":"#123"}})"},
        // Without a font there is none in the JSON, although the label is white.
        {R"({"type":"button","label":""})", R"({"type":"button","label":""})"},
    };
    for (Case const& test : cases) {
        auto const read = block(test.item);
        Value const written = read->personalize(&data)->json();
        EXPECT_TRUE(written.equals(json(test.written))) << written.json();
        // The document's own JSON stays as it was read.
        EXPECT_TRUE(read->settings().json().equals(json(test.item))) << test.item;
    }
}
