// Rows of columns: column sizes and widths, the markup of the row and its
// columns, backgrounds, the conditional comments around the expander,
// blocks the output leaves out (no cell, no MIME part), columns never
// nested, and the element operations (personalise, modify, compile, JSON,
// counts).

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blockmodifier.h"
#include "responsive/blocks/column.h"
#include "responsive/blocks/columns.h"
#include "responsive/elements.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::BlockModifier;
using Quillmere::Responsive::Column;
using Quillmere::Responsive::Columns;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Elements;
using ResponsiveTest::block;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::json;
using ResponsiveTest::outerrow;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

std::string const zero = "padding-bottom:0px;padding-left:0px;padding-right:0px;padding-top:0px;";

// A text block holding `text` written into a column `width` pixels wide:
// the outer table and cell (the margin as padding), the inner table and
// the content cell of that width (the padding).
std::string textCell(std::string const& text, int width)
{
    return "<table width=\"100%\"><tr><td style=\"" + zero + "\"><table width=\"100%\"><tr><td width=\"" +
           std::to_string(width) + "\" style=\"" + zero + "\">" + text + "</td></tr></table></td></tr></table>";
}

// One column in its wrapper cell.
std::string columnCell(char const* classname, int width, std::string const& cells = "", bool last = false,
                       std::string const& style = "")
{
    return std::string("<td class=\"") + (last ? "wrapper last" : "wrapper") + "\"><table class=\"" + classname +
           "\"" + (style.empty() ? "" : " style=\"" + style + "\"") + "><tr><td width=\"" + std::to_string(width) +
           "\">" + cells + "</td><!--[if !mso]><!-- --><td class=\"expander\"></td><!--<![endif]--></tr></table></td>";
}

std::string row(std::string const& columns, std::string const& rowClass = "row", std::string const& style = "")
{
    return "<table class=\"" + rowClass + "\"><tr" + (style.empty() ? "" : " style=\"" + style + "\"") + ">" + columns +
           "</tr></table>";
}

std::string rendered(std::string const& item, unsigned flags = 0, uint64_t version = 28)
{
    auto const element = block(item, version);
    auto const generator = element->prepare(nullptr, flags);
    return outerrow(*generator);
}

// Replaces every block it is shown by a fixed JSON.
class Replace : public BlockModifier {
public:
    explicit Replace(std::string const& replacement) : _replacement(json(replacement)) {}
    Value replaceBlock(Value const&) override { return _replacement; }

private:
    Value _replacement;
};

} // namespace

TEST(Columns, SizesAndWidths)
{
    struct Case {
        char const* label;
        std::string item;
        std::string markup;
    };
    std::vector<Case> const cases = {
        {"one column without size", R"({"type":"columns","columns":[{}]})",
         row(columnCell("twelve columns", 580, "", true))},
        {"three columns without size", R"({"type":"columns","columns":[{},{},{}]})",
         row(columnCell("four columns", 180) + columnCell("four columns", 180) +
             columnCell("four columns", 180, "", true))},
        // Five columns of two units leave two units empty: nothing widens them.
        {"five columns without size", R"({"type":"columns","columns":[{},{},{},{},{}]})",
         row(columnCell("two columns", 80) + columnCell("two columns", 80) + columnCell("two columns", 80) +
             columnCell("two columns", 80) + columnCell("two columns", 80, "", true))},
        {"seven columns without size", R"({"type":"columns","columns":[{},{},{},{},{},{},{}]})",
         row(columnCell("one column", 30) + columnCell("one column", 30) + columnCell("one column", 30) +
             columnCell("one column", 30) + columnCell("one column", 30) + columnCell("one column", 30) +
             columnCell("one column", 30, "", true))},
        // Sizes need not add up to twelve.
        {"sizes 8 and 6", R"({"type":"columns","columns":[{"size":8},{"size":6}]})",
         row(columnCell("eight columns", 380) + columnCell("six columns", 280, "", true))},
        {"size as text, fraction, beyond eight bits",
         R"({"type":"columns","columns":[{"size":"3"},{"size":7.9},{"size":268}]})",
         row(columnCell("three columns", 130) + columnCell("seven columns", 330) +
             columnCell("twelve columns", 580, "", true))},
        {"sizes 5, 9, 10, 11", R"({"type":"columns","columns":[{"size":5},{"size":9},{"size":10},{"size":11}]})",
         row(columnCell("five columns", 230) + columnCell("nine columns", 430) + columnCell("ten columns", 480) +
             columnCell("eleven columns", 530, "", true))},
        // No column is wider than its row or narrower than nothing.
        {"size 0 and size 200", R"({"type":"columns","columns":[{"size":0},{"size":200}]})",
         row(columnCell("twelve columns", 0) + columnCell("twelve columns", 580, "", true))},
        {"thirteen columns", R"({"type":"columns","columns":[{},{},{},{},{},{},{},{},{},{},{},{},{}]})", row("")},
        {"no columns member", R"({"type":"columns"})", row("")},
        {"columns that are no array", R"({"type":"columns","columns":"abc"})", row("")},
        {"backgrounds of the row and of a column",
         R"({"type":"columns","background":{"color":"blue"},"columns":[{"backgroundColor":"red"},{}]})",
         row(columnCell("six columns", 280, "", false, "background-color:red;") +
                 columnCell("six columns", 280, "", true),
             "row", "background-color:blue;")},
        // The device classes of the row's own visibility.
        {"mobile row", R"({"type":"columns","visibility":{"device":"mobile"},"columns":[{}]})",
         row(columnCell("twelve columns", 580, "", true), "row show-for-small")},
        {"desktop row", R"({"type":"columns","visibility":{"device":"desktop"},"columns":[{}]})",
         row(columnCell("twelve columns", 580, "", true), "row hide-for-small")},
    };
    for (Case const& test : cases) EXPECT_EQ(rendered(test.item), test.markup) << test.label;
}

TEST(Columns, BlocksInColumns)
{
    // Blocks are written into the column's cell, each in a cell of the
    // column's width.
    EXPECT_EQ(rendered(R"({"type":"columns","columns":[
                  {"size":4,"blocks":[{"type":"text","content":"A"},{"type":"text","content":"B"}]},
                  {"size":8,"rows":[{"type":"text","content":"C"}]}]})"),
              row(columnCell("four columns", 180, textCell("A", 180) + textCell("B", 180)) +
                  columnCell("eight columns", 380, textCell("C", 380), true)));

    // Columns cannot hold columns: the inner row is left out.
    auto const element = block(R"({"type":"columns","columns":[{"blocks":[
        {"type":"text","content":"A"},{"type":"columns","columns":[{}]},{"type":"text","content":"B"}]}]})");
    auto const& columns = dynamic_cast<Columns const&>(*element).columns();
    ASSERT_EQ(columns.size(), 1u);
    ASSERT_EQ(columns[0]->blocks().size(), 2u);
    EXPECT_STREQ(columns[0]->blocks().list()[1]->type(), "text");
    // A column is the context of its blocks: nested, its width, the version.
    Quillmere::Responsive::Context const& context = columns[0]->blocks().list()[0]->context();
    EXPECT_TRUE(context.nested());
    EXPECT_EQ(context.width(), 580);
    EXPECT_EQ(context.version().value(), 28u);
}

TEST(Columns, BlocksTheOutputLeavesOut)
{
    // A column whose blocks are all left out still writes its table, its
    // empty cell and the expander; the blocks add no MIME parts either.
    std::string const picture = "http://i.example/p.png";
    auto const element = block(R"({"type":"columns","columns":[
        {"blocks":[{"type":"image","src":")" + picture + R"(","visibility":{"client":"webonly"}}]},
        {"blocks":[{"type":"image","src":")" + picture + R"("}]}]})");
    TestResources resources;
    resources.serve(picture, ResponsiveTest::png(40, 20), "image/png");
    auto const generator = element->prepare(&resources, OutputFlags::embed);
    EXPECT_TRUE(resources.problems.empty());

    TestMIME mime;
    ASSERT_TRUE(generator->enabled(OutputFlags::embed));
    generator->prepare(mime);
    EXPECT_EQ(mime.parts.size(), 1u);

    std::string const markup = outerrow(*generator);
    EXPECT_EQ(markup.find(columnCell("six columns", 280, "")), 0u + std::string("<table class=\"row\"><tr>").size())
        << markup;
    EXPECT_EQ(markup.find("<img"), markup.rfind("<img")) << markup;
}

TEST(Columns, OwnVisibilityDecides)
{
    Karvolin::Data gold, free;
    gold.assign("plan", Karvolin::VariantValue("gold"));
    free.assign("plan", Karvolin::VariantValue("free"));
    auto const element = block(R"({"type":"columns","visibility":{"client":"mailonly",
        "conditions":{"statements":[{"field":"{$plan}","value":"gold"}]}},"columns":[{}]})");
    EXPECT_TRUE(element->personalize(&gold)->prepare(nullptr, 0)->enabled(0));
    EXPECT_FALSE(element->personalize(&free)->prepare(nullptr, 0)->enabled(0));
    EXPECT_FALSE(element->personalize(&gold)->prepare(nullptr, OutputFlags::webVersion)->enabled(OutputFlags::webVersion));
}

TEST(Columns, PersonaliseAndJson)
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    auto const element = block(R"({"type":"columns","x":1,"columns":[
        {"size":6,"blocks":[{"type":"text","content":"Hi {$name}"}]},
        {"size":6,"blocks":[{"type":"text","content":"B","visibility":{"client":"webonly"}}]}]})");
    auto const personal = element->personalize(&data);
    ASSERT_STREQ(personal->type(), "columns");
    EXPECT_EQ(personal->data(), &data);
    auto const& columns = dynamic_cast<Columns const&>(*personal).columns();
    auto const& original = dynamic_cast<Columns const&>(*element).columns();
    ASSERT_EQ(columns.size(), 2u);
    // The copies share the columns' settings, not their blocks.
    EXPECT_EQ(columns[0]->settings(), original[0]->settings());
    EXPECT_NE(columns[0]->blocks().list()[0], original[0]->blocks().list()[0]);
    EXPECT_EQ(columns[0]->blocks().list()[0]->data(), &data);
    EXPECT_EQ(outerrow(*personal->prepare(nullptr, 0)),
              row(columnCell("six columns", 280, textCell("Hi Ann", 280)) + columnCell("six columns", 280, "", true)));

    // The JSON holds the current blocks of each column.
    Value const written = element->json();
    EXPECT_EQ(written.get("x").numeric(), 1);
    EXPECT_STREQ(written.get("columns").element(0).get("blocks").element(0).get("content").c_str(), "Hi {$name}");
    // Writing never changes what was read.
    EXPECT_NE(written.pointer(), element->settings().json().pointer());

    // A column that lost all its blocks keeps the blocks it was read with.
    Columns::List emptied{std::make_shared<Column const>(original[0]->settings(), Elements()), original[1]};
    auto const lost = std::make_shared<Columns const>(dynamic_cast<Columns const&>(*element), nullptr, emptied);
    EXPECT_STREQ(lost->json().get("columns").element(0).get("blocks").element(0).get("content").c_str(), "Hi {$name}");
}

TEST(Columns, Modify)
{
    auto const element = block(R"({"type":"columns","columns":[{"blocks":[{"type":"text","content":"A"}]}]})");

    // A replacement of another kind stands for the whole row.
    Replace text(R"({"type":"text","content":"T"})");
    auto const replaced = element->modify(text);
    ASSERT_NE(replaced, nullptr);
    EXPECT_STREQ(replaced->type(), "text");

    // Another row of columns replaces the row, and its blocks are modified
    // in turn: inside a column a replacement that is a row of columns is
    // dropped, so the column keeps its block.
    Replace columns(R"({"type":"columns","columns":[{"blocks":[{"type":"text","content":"inner"}]},{}]})");
    auto const result = element->modify(columns);
    ASSERT_NE(result, nullptr);
    auto const& modified = dynamic_cast<Columns const&>(*result).columns();
    ASSERT_EQ(modified.size(), 2u);
    ASSERT_EQ(modified[0]->blocks().size(), 1u);
    EXPECT_STREQ(modified[0]->blocks().list()[0]->type(), "text");
    EXPECT_STREQ(modified[0]->blocks().list()[0]->json().get("content").c_str(), "inner");

    // A modifier of no kind changes nothing, yet the row is a new one.
    Quillmere::Responsive::Modifier none;
    auto const same = element->modify(none);
    ASSERT_NE(same, nullptr);
    EXPECT_NE(same, element);
    EXPECT_EQ(dynamic_cast<Columns const&>(*same).columns()[0]->blocks().list()[0],
              dynamic_cast<Columns const&>(*element).columns()[0]->blocks().list()[0]);
}

TEST(Columns, CompileImagesAndCounts)
{
    // A template that does not compile fails the row.
    auto const element = block(R"({"type":"columns","columns":[
        {"blocks":[{"type":"text","content":"{if $x}"},{"type":"image","src":"a.png"}]},
        {"blocks":[{"type":"text","content":"{$y"},{"type":"image","src":"b.png"}]}]})");
    EXPECT_FALSE(element->compile(true));
    EXPECT_THROW(element->compile(false), std::runtime_error);
    EXPECT_EQ(element->images(), 2u);
    EXPECT_TRUE(block(R"({"type":"columns","columns":[{}]})")->compile(false));

    Elements const list(document(), json(R"([{"type":"columns","columns":[
        {"blocks":[{"type":"text"},{"type":"text"}]},{"blocks":[{"type":"spacer"},{"type":"text"},{"type":"text"}]}]},
        {"type":"container","blocks":[{"type":"text"}]}])"));
    EXPECT_EQ(list.count(), 7u);
    EXPECT_EQ(list.count("columns"), 1u);
    EXPECT_EQ(list.count("text"), 4u);
    EXPECT_EQ(list.count("spacer"), 1u);
}
