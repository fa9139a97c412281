// The twelve-column table layout that every content block shares: the exact
// markup of a top-level row and of a cell inside a column, with margins,
// paddings, container settings, device classes and document versions.

#include "html/element.h"
#include "responsive/blockgenerator.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Responsive::Generator;
using ResponsiveTest::ProbeBlock;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::json;
using ResponsiveTest::markup;

namespace {

// The arguments run left, right, top, bottom, while the text runs bottom, left, right, top:
// padding(20, 15, 0, 0) gives
// "padding-bottom:0px;padding-left:20px;padding-right:15px;padding-top:0px;". Sides of 0 are
// written too, because the tests compare whole strings.
std::string padding(int left, int right, int top, int bottom)
{
    // Inline styles are written sorted by property name.
    return "padding-bottom:" + std::to_string(bottom) + "px;padding-left:" + std::to_string(left) +
           "px;padding-right:" + std::to_string(right) + "px;padding-top:" + std::to_string(top) + "px;";
}

// The markup of a top-level block as the layout writes it.
struct Row {
    // The defaults are the row expected for the block "{}" at version 28 without flags, so a case
    // sets only what its settings change. The attribute strings begin with a space because text()
    // puts them directly behind a tag name or another attribute.
    std::string rowAttributes = " class=\"row\"";
    std::string outerStyle = padding(0, 0, 0, 0);
    // The width left for the content: 580 less the left and right margins. A string, since text()
    // writes it both as attribute and in the style.
    std::string width = "580";
    std::string gridClass = "twelve columns";
    std::string contentWidth; // when the container settings replace it
    std::string contentAttributes;
    std::string contentStyle = padding(0, 0, 0, 0);

    // The grid table is written with width even when contentWidth is set: with "50" the table
    // still says 580 and only the content cell says 50.
    std::string text() const
    {
        return "<table" + rowAttributes + "><tr><td width=\"100%\" style=\"" + outerStyle + "\">" +
               "<table><tr><td class=\"wrapper last\">" + "<table class=\"" + gridClass + "\" width=\"" + width +
               "\" style=\"width:" + width + "px;\"><tr>" + "<td width=\"" + (contentWidth.empty() ? width : contentWidth) + "\"" + contentAttributes +
               " style=\"" + contentStyle + "\">content</td>" +
               "<!--[if !mso]><!-- --><td class=\"expander\"></td><!--<![endif]-->" +
               "</tr></table></td></tr></table></td></tr></table>";
    }
};

// Builds a new block on each call. A block keeps the generator of its first prepare, so a shared
// one would carry the flags of one case into the next.
std::string outerrow(std::string const& block, uint64_t version = 28, unsigned flags = 0)
{
    auto const element = std::make_shared<ProbeBlock>(document(version), json(block));
    auto const generator = element->prepare(nullptr, flags);
    return markup([&](Quillmere::Html::Dom::Element& parent) { generator->outerrow(parent); });
}

} // namespace

// Each case compares the complete markup of a row, so an attribute or style that turns up in the
// wrong cell fails as well.
TEST(BlockLayout, TopLevelRows)
{
    struct Case {
        char const* label;
        char const* block;
        uint64_t version;
        unsigned flags;
        Row row;
    };
    // Lets a case build its Row inside the initializer list: start from the defaults, apply the
    // change, return the result. The change has to take its Row by reference, or it would alter a
    // copy.
    auto const row = [](auto change) {
        Row r;
        change(r);
        return r;
    };
    // Margins that are not usable count as 0. This goes side by side: left -30 with top 3 keeps
    // the 3 and leaves the width at 580. The fractional 12.5 is not rounded but gives no margin.
    std::vector<Case> const cases = {
        {"no margin", "{}", 28, 0, Row{}},
        {"margin on every side", R"({"margin":10})", 28, 0, row([](Row& r) {
             // The margin becomes padding of the outer cell, and both sides come off the width:
             // 580 - 10 - 10 = 560.
             r.outerStyle = padding(10, 10, 10, 10);
             r.width = "560";
         })},
        {"margin by side, a string among them", R"({"margin":{"left":20,"right":"15"}})", 28, 0, row([](Row& r) {
             // The string "15" counts like a number, so 580 - 20 - 15 = 545. The sides not named
             // stay 0.
             r.outerStyle = padding(20, 15, 0, 0);
             r.width = "545";
         })},
        {"negative margin", R"({"margin":-5})", 28, 0, Row{}},
        {"fractional margin", R"({"margin":12.5})", 28, 0, Row{}},
        {"negative side", R"({"margin":{"left":-30,"top":3}})", 28, 0,
         row([](Row& r) { r.outerStyle = padding(0, 0, 3, 0); })},
        {"padding", R"({"padding":{"top":4,"bottom":"6px"}})", 28, 0,
         row([](Row& r) { r.contentStyle = padding(0, 0, 4, 6); })},
        // Up to version 16 the margin was the content cell's padding.
        {"version 16 margin", R"({"margin":10,"padding":4})", 16, 0,
         row([](Row& r) { r.contentStyle = padding(10, 10, 10, 10); })},
        {"version 17 margin", R"({"margin":10,"padding":4})", 17, 0, row([](Row& r) {
             // From version 17 on margin and padding are separate: 10 goes to the outer cell and
             // narrows the grid to 560, 4 goes to the content cell. In the version 16 case above,
             // the same block keeps 580 and its padding of 4 does not appear.
             r.outerStyle = padding(10, 10, 10, 10);
             r.width = "560";
             r.contentStyle = padding(4, 4, 4, 4);
         })},
        // Margins wider than the document leave no room; nothing wraps.
        {"margins wider than the document", R"({"margin":{"left":400,"right":400}})", 28, 0, row([](Row& r) {
             // 580 - 800 would be -220; the width stops at 0 while the margins are written in
             // full.
             r.outerStyle = padding(400, 400, 0, 0);
             r.width = "0";
         })},
        {"margin beyond 32 bits", R"({"margin":4294967297})", 28, 0, row([](Row& r) {
             // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; each side is held at
             // the largest signed 32-bit value instead. Two such sides add up to more than 32 bits
             // can hold with a sign, and the width must still come out as 0.
             r.outerStyle = padding(2147483647, 2147483647, 2147483647, 2147483647);
             r.width = "0";
         })},
        {"background colour", R"({"background":{"color":"red"}})", 28, 0,
         row([](Row& r) { r.contentStyle = "background-color:red;" + padding(0, 0, 0, 0); })},
        {"container css replaces the background colour",
         R"({"backgroundColor":"#000","container":{"css":{"background-color":"#fff","padding-top":"9px"}}})", 28, 0,
         row([](Row& r) { r.contentStyle = "background-color:#fff;padding-bottom:0px;padding-left:0px;padding-right:0px;padding-top:9px;"; })},
        {"container attributes", R"({"container":{"attributes":{"align":"center","width":"50"}}})", 28, 0,
         row([](Row& r) {
             // The container's "width" replaces the layout's in place.
             r.contentWidth = "50";
             r.contentAttributes = " align=\"center\"";
         })},
        {"device desktop", R"({"visibility":{"device":"desktop"}})", 28, 0, row([](Row& r) {
             // The device class goes on both the row and the grid table inside it.
             r.rowAttributes = " class=\"row hide-for-small\"";
             r.gridClass = "twelve columns hide-for-small";
         })},
        {"device mobile at document level", R"({"visibility":{"device":"mobile"}})", 28, 0, row([](Row& r) {
             // Only "show-for-small" is added here; a cell inside a column also gets
             // "hide-from-gmail", as the cell test below expects.
             r.rowAttributes = " class=\"row show-for-small\"";
             r.gridClass = "twelve columns show-for-small";
         })},
        {"type attribute", "{}", 28, 32, row([](Row& r) { r.rowAttributes = " class=\"row\" data-type=\"probe\""; })},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(outerrow(test.block, test.version, test.flags), test.row.text());
    }
}

TEST(BlockLayout, CellsInsideColumns)
{
    struct Case {
        char const* label;
        char const* block;
        long width;
        std::string expected;
    };
    std::string const zero = padding(0, 0, 0, 0);
    // Written out in full rather than through Row, because a cell has no grid table, wrapper or
    // expander. A width below zero is written as 0.
    std::vector<Case> const cases = {
        {"plain", "{}", 280,
         "<table width=\"100%\"><tr><td style=\"" + zero + "\"><table width=\"100%\"><tr><td width=\"280\" style=\"" +
             zero + "\">content</td></tr></table></td></tr></table>"},
        // Inside a column the margin is padding of the outer cell and is not
        // taken off the width.
        {"margin", R"({"margin":10,"padding":{"left":2}})", 280,
         "<table width=\"100%\"><tr><td style=\"" + padding(10, 10, 10, 10) +
             "\"><table width=\"100%\"><tr><td width=\"280\" style=\"" + padding(2, 0, 0, 0) +
             "\">content</td></tr></table></td></tr></table>"},
        {"device mobile in a column", R"({"visibility":{"device":"mobile"}})", 130,
         "<table width=\"100%\"><tr><td style=\"" + zero +
             "\"><table width=\"100%\"><tr><td width=\"130\" class=\"show-for-small hide-from-gmail\" style=\"" + zero +
             "\">content</td></tr></table></td></tr></table>"},
        {"negative width", "{}", -20,
         "<table width=\"100%\"><tr><td style=\"" + zero + "\"><table width=\"100%\"><tr><td width=\"0\" style=\"" +
             zero + "\">content</td></tr></table></td></tr></table>"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        // The case's width is used twice: here for the column the block is created in, and below
        // as the argument of cell().
        auto const element = std::make_shared<ProbeBlock>(column(static_cast<int32_t>(test.width)), json(test.block));
        auto const generator = element->prepare(nullptr, 0);
        EXPECT_EQ(markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, test.width); }),
                  test.expected);
    }
}

// A generator that overrides nothing writes an empty row and an empty cell.
TEST(BlockLayout, DefaultGenerator)
{
    // Being const, the generator also shows that writing and enabled() need no change to its
    // state.
    Generator const plain;
    EXPECT_EQ(markup([&](Quillmere::Html::Dom::Element& parent) { plain.outerrow(parent); }), "<table class=\"row\"></table>");
    EXPECT_EQ(markup([&](Quillmere::Html::Dom::Element& parent) { plain.cell(parent, 50); }),
              "<table width=\"100%\"><tr><td><table width=\"100%\"><tr><td width=\"50\"></td></tr></table>"
              "</td></tr></table>");
    EXPECT_TRUE(plain.enabled(0));
    EXPECT_TRUE(plain.enabled(64));
}

// Pins down that prepare() on one block returns the same generator again, and that a later call's
// flags are then ignored.
TEST(BlockLayout, IndependentBlockKeepsItsFirstGenerator)
{
    auto const block = std::make_shared<ProbeBlock>(document(), json("{}"));
    auto const first = block->prepare(nullptr, 0);
    auto const second = block->prepare(nullptr, 32);
    // Without this check two null pointers would pass as equal below, and second is dereferenced
    // after that.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The flags of the first call stay: no "data-type".
    EXPECT_EQ(markup([&](Quillmere::Html::Dom::Element& parent) { second->outerrow(parent); }).find("data-type"),
              std::string::npos);

    // A personalised copy prepares a generator of its own, with its flags.
    auto const copy = block->personalize(nullptr);
    // The same flag 32 that had no effect on the second prepare above counts here, because this is
    // the copy's first prepare.
    auto const third = copy->prepare(nullptr, 32);
    EXPECT_NE(third, first);
    EXPECT_NE(markup([&](Quillmere::Html::Dom::Element& parent) { third->outerrow(parent); }).find("data-type=\"probe\""),
              std::string::npos);
}
