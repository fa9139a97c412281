// The spacer and the separator: the spacer's cell, and the separator's rule
// written through the whole row layout at several document versions, with
// margins, paddings, device classes and the mail or web selection.

#include "responsive/blocks/separatorblock.h"
#include "responsive/generator.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::json;
using ResponsiveTest::TestContext;

namespace {

// Inline styles are written sorted by property name.
std::string paddings(int left, int right, int top, int bottom)
{
    return "padding-bottom:" + std::to_string(bottom) + "px;padding-left:" + std::to_string(left) +
           "px;padding-right:" + std::to_string(right) + "px;padding-top:" + std::to_string(top) + "px;";
}

std::string paddings(int side)
{
    return paddings(side, side, side, side);
}

// The rule as the separator writes it for `width` pixels, in the default
// colour, style and thickness unless `rule` says otherwise.
std::string rule(int width,
                 std::string const& style = "border-top-color:#cccccc;border-top-style:solid;border-top-width:4px;",
                 std::string const& cellAttributes = " class=\"separator\"")
{
    std::string const w = std::to_string(width);
    return "<table class=\"fluid-separator\" width=\"" + w + "\" style=\"margin:0 auto;\"><tr><td" + cellAttributes +
           " style=\"" + style + "width:" + w + "px!important;\">&nbsp;</td></tr></table>";
}

} // namespace

TEST(SpacerBlock, Markup)
{
    struct Case {
        char const* label;
        char const* item;
        char const* cell;
    };
    Case const cases[] = {
        {"default height", R"({"type":"spacer"})",
         R"(<td><table class="spacer"><tr><td height="50" style="font-size:0;line-height:0;"> </td></tr></table></td>)"},
        {"height as text", R"({"type":"spacer","height":"20px"})",
         R"(<td><table class="spacer"><tr><td height="20" style="font-size:0;line-height:0;"> </td></tr></table></td>)"},
        {"height null", R"({"type":"spacer","height":null})",
         R"(<td><table class="spacer"><tr><td height="0" style="font-size:0;line-height:0;"> </td></tr></table></td>)"},
        {"negative height", R"({"type":"spacer","height":-5})",
         R"(<td><table class="spacer"><tr><td height="0" style="font-size:0;line-height:0;"> </td></tr></table></td>)"},
        // Attributes first, then css: both replace what the spacer set.
        {"own settings",
         R"({"type":"spacer","height":8,"attributes":{"bgcolor":"#eee","height":"9"},"css":{"line-height":"1px"}})",
         R"(<td><table class="spacer"><tr><td height="9" bgcolor="#eee" style="font-size:0;line-height:1px;"> </td></tr></table></td>)"},
    };
    for (Case const& test : cases) {
        auto const element = block(test.item);
        EXPECT_STREQ(element->type(), "spacer");
        EXPECT_EQ(content(*element->prepare(nullptr, 0)), test.cell) << test.label;
    }
}

TEST(SeparatorBlock, Rule)
{
    struct Case {
        char const* label;
        char const* item;
        std::string cell;
    };
    std::vector<Case> const cases = {
        {"defaults", R"({"type":"separator"})", "<td>" + rule(580) + "</td>"},
        {"colour given as a number", R"({"type":"separator","color":5,"style":"dashed","height":"2"})",
         "<td>" + rule(580, "border-top-color:5;border-top-style:dashed;border-top-width:2px;") + "</td>"},
        {"negative thickness", R"({"type":"separator","height":-1})",
         "<td>" + rule(580, "border-top-color:#cccccc;border-top-style:solid;border-top-width:0px;") + "</td>"},
        // The block's css first, then its attributes.
        {"own settings",
         R"({"type":"separator","css":{"border-top-color":"red"},"attributes":{"class":"x","title":"t"}})",
         "<td>" +
             rule(580, "border-top-color:red;border-top-style:solid;border-top-width:4px;",
                  " class=\"x\" title=\"t\"") +
             "</td>"},
    };
    for (Case const& test : cases) {
        auto const element = block(test.item);
        EXPECT_STREQ(element->type(), "seperator");
        EXPECT_EQ(content(*element->prepare(nullptr, 0)), test.cell) << test.label;
    }

    // The room is the context's width less margins and paddings on both sides.
    auto const wide = std::make_shared<TestContext>(28, 600, false);
    Quillmere::Responsive::SeparatorBlock const separator(wide, json(R"({"margin":10,"padding":10})"));
    EXPECT_EQ(content(*separator.prepare(nullptr, 0)), "<td>" + rule(560) + "</td>");
}

// A separator through the whole row layout: versions, margins and paddings,
// device classes, the type attribute.
TEST(SeparatorBlock, Rows)
{
    struct Case {
        char const* label;
        char const* item;
        uint64_t version;
        unsigned flags;
        std::string rowAttributes;
        std::string outer; // the margin, as padding of the outer cell
        int width;         // of the grid
        std::string grid;  // the grid table's class
        std::string inner; // the padding of the content cell
        int rule;          // width of the rule
    };
    std::vector<Case> const cases = {
        {"no margin", R"({"type":"separator"})", 28, 0, R"( class="row")", paddings(0), 580, "twelve columns",
         paddings(0), 580},
        {"margin and padding", R"({"type":"separator","margin":10,"padding":10})", 28, 0, R"( class="row")",
         paddings(10), 560, "twelve columns", paddings(10), 540},
        // Up to version 16 the margin is the padding and there is no margin.
        {"version 16", R"({"type":"separator","margin":10,"padding":4})", 16, 0, R"( class="row")", paddings(0), 580,
         "twelve columns", paddings(10), 560},
        {"version 17", R"({"type":"separator","margin":10,"padding":4})", 17, 0, R"( class="row")", paddings(10), 560,
         "twelve columns", paddings(4), 552},
        {"version 20", R"({"type":"separator","margin":{"left":30},"padding":{"right":5}})", 20, 0, R"( class="row")",
         paddings(30, 0, 0, 0), 550, "twelve columns", paddings(0, 5, 0, 0), 545},
        {"desktop", R"({"type":"separator","visibility":{"device":"desktop"}})", 28, 0,
         R"( class="row hide-for-small")", paddings(0), 580, "twelve columns hide-for-small", paddings(0), 580},
        {"mobile", R"({"type":"separator","visibility":{"device":"mobile"}})", 24, 0, R"( class="row show-for-small")",
         paddings(0), 580, "twelve columns show-for-small", paddings(0), 580},
        {"type attribute", R"({"type":"separator"})", 28, 32, R"( class="row" data-type="seperator")", paddings(0), 580,
         "twelve columns", paddings(0), 580},
        // Margins wider than the document: no room, nothing negative.
        {"too wide", R"({"type":"separator","margin":{"left":300,"right":300},"padding":5})", 28, 0, R"( class="row")",
         paddings(300, 300, 0, 0), 0, "twelve columns", paddings(5), 0},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        std::string const w = std::to_string(test.width);
        std::string const expected =
            "<table" + test.rowAttributes + "><tr><td width=\"100%\" style=\"" + test.outer +
            "\"><table><tr><td class=\"wrapper last\"><table class=\"" + test.grid + "\" width=\"" + w +
            "\" style=\"width:" + w + "px;\"><tr><td width=\"" + w + "\" style=\"" + test.inner + "\">" +
            rule(test.rule) +
            "</td><!--[if !mso]><!-- --><td class=\"expander\"></td><!--<![endif]--></tr></table></td></tr></table>"
            "</td></tr></table>";
        auto const element = block(test.item, test.version);
        EXPECT_EQ(ResponsiveTest::outerrow(*element->prepare(nullptr, test.flags)), expected);
    }
}

TEST(SeparatorBlock, MailOrWeb)
{
    struct Case {
        char const* visibility;
        bool mail;
        bool web;
    };
    Case const cases[] = {
        {"{}", true, true},
        {R"({"client":"mailonly"})", true, false},
        {R"({"output":"webonly"})", false, true},
        {R"({"render":"MAILONLY"})", true, true},
    };
    for (Case const& test : cases) {
        auto const element = block(std::string(R"({"type":"separator","visibility":)") + test.visibility + "}");
        auto const generator = element->prepare(nullptr, 0);
        EXPECT_EQ(generator->enabled(0), test.mail) << test.visibility;
        EXPECT_EQ(generator->enabled(64), test.web) << test.visibility;
    }
}
