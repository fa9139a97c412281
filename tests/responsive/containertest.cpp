// Containers: their children written where the container stands (rows at
// top level, cells in a column), children the output leaves out, the
// container's own visibility, modification, JSON, expansion, and the type
// table entries of the composite blocks.

#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/blockmodifier.h"
#include "responsive/blocks/container.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::BlockModifier;
using Quillmere::Responsive::Container;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Elements;
using ResponsiveTest::block;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::json;
using ResponsiveTest::markup;
using ResponsiveTest::outerrow;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

// Checks containers mostly by comparing their whole output with expected strings, so a stray
// wrapper or a missing child shows up as a difference. textRow and textCell spell out the expected
// markup, while rendered and cell get the real one by preparing an element without resources and
// letting its generator write. Other tests go through modify, personalize and expand, each of
// which answers with an element while the one it was called on stays in use. The padding style
// below must keep its order of properties, since the comparison is on text.
std::string const zero = "padding-bottom:0px;padding-left:0px;padding-right:0px;padding-top:0px;";

// A top-level text block holding `text`: the grid tables of the layout.
std::string textRow(std::string const& text)
{
    // The text sits in three nested tables: the full-width row, the wrapper and the 580 pixel
    // column. A container adds no markup of its own, so children A and B are expected as
    // textRow("A") + textRow("B").
    return "<table class=\"row\"><tr><td width=\"100%\" style=\"" + zero +
           "\"><table><tr><td class=\"wrapper last\"><table class=\"twelve columns\" width=\"580\" "
           "style=\"width:580px;\"><tr><td width=\"580\" style=\"" +
           zero + "\">" + text +
           "</td><!--[if !mso]><!-- --><td class=\"expander\"></td><!--<![endif]--></tr></table></td></tr></table>"
           "</td></tr></table>";
}

// A text block holding `text` in a column cell `width` pixels wide.
std::string textCell(std::string const& text, int width)
{
    // Only the inner cell carries the pixel width; both tables stay at 100%.
    return "<table width=\"100%\"><tr><td style=\"" + zero + "\"><table width=\"100%\"><tr><td width=\"" +
           std::to_string(width) + "\" style=\"" + zero + "\">" + text + "</td></tr></table></td></tr></table>";
}

// What the generator of `element` writes into a column cell of `width`.
std::string cell(Element const& element, long width, unsigned flags = 0)
{
    auto const generator = element.prepare(nullptr, flags);
    return markup([&](Quillmere::Html::Dom::Element& parent) { generator->cell(parent, width); });
}

// The markup of `element` at top level. It goes through outerrow because the generator of a
// container throws from row(), as NoRowOfItsOwn checks.
std::string rendered(Element const& element, unsigned flags = 0)
{
    return outerrow(*element.prepare(nullptr, flags));
}

// Replaces containers by a container of two texts, and every text by a
// text whose content is marked.
class Rewrite : public BlockModifier {
public:
    // Matches on the block's type and returns other blocks as they are. The content is pasted into
    // the JSON text without escaping, so the tests use only content that needs none. The container
    // put in holds just texts, so modifying its children in turn ends there: a container of "x"
    // becomes one of "a" and "b", and these become "T:a" and "T:b".
    Value replaceBlock(Value const& block) override
    {
        char const* type = block.get("type").c_str();
        // strcmp needs a non-null pointer, hence the check before each comparison.
        if (type != nullptr && std::strcmp(type, "container") == 0)
            return json(R"({"type":"container","blocks":[{"type":"text","content":"a"},{"type":"text","content":"b"}]})");
        if (type != nullptr && std::strcmp(type, "text") == 0)
            return json(std::string(R"({"type":"text","content":"T:)") + block.get("content").c_str() + "\"}");
        return block;
    }
};

} // namespace

TEST(Container, ChildrenWhereTheContainerStands)
{
    struct Case {
        char const* label;
        std::string item;
        std::string top;
        std::string inColumn;
    };
    // Each item is tried in both places, with its expected top-level markup before its expected
    // column markup. In the "rows" case "blocks" is a string and not a list, so the children come
    // from "rows".
    std::vector<Case> const cases = {
        {"two children", R"({"type":"container","blocks":[{"type":"text","content":"A"},{"type":"text","content":"B"}]})",
         textRow("A") + textRow("B"), textCell("A", 280) + textCell("B", 280)},
        {"no children", R"({"type":"container"})", "", ""},
        {"children from rows", R"({"type":"container","blocks":"x","rows":[{"type":"text","content":"R"}]})",
         textRow("R"), textCell("R", 280)},
        {"a web-only child", R"({"type":"container","blocks":[{"type":"text","content":"A"},
             {"type":"text","content":"W","visibility":{"client":"webonly"}}]})",
         textRow("A"), textCell("A", 280)},
        // Inside a column, children that are rows of columns are left out.
        {"a row of columns", R"({"type":"container","blocks":[{"type":"columns","columns":[{}]},
             {"type":"text","content":"A"}]})",
         "", textCell("A", 280)},
    };
    for (Case const& test : cases) {
        auto const top = block(test.item);
        // The row of columns has no expected top-level markup; its "" is a placeholder. The end of
        // this test covers that place by counting children instead.
        if (test.label != std::string("a row of columns")) {
            EXPECT_EQ(rendered(*top), test.top) << test.label;
        }
        // The parent given to create() makes this a nested container. The same JSON read by
        // block() above stands at top level, and that difference decides whether a child made of
        // columns is kept.
        auto const nested = Element::create(column(280), json(test.item));
        EXPECT_EQ(cell(*nested, 280), test.inColumn) << test.label;
    }

    // The web version shows the web-only child.
    auto const web = block(R"({"type":"container","blocks":[{"type":"text","content":"W","visibility":{"client":"webonly"}}]})");
    EXPECT_EQ(rendered(*web, OutputFlags::webVersion), textRow("W"));

    // At top level a row of columns among the children is kept.
    auto const top = block(R"({"type":"container","blocks":[{"type":"columns","columns":[{}]}]})");
    EXPECT_EQ(dynamic_cast<Container const&>(*top).children().size(), 1u);
}

// Both images have the same address, and embed does not include the web version, so only the
// second one is shown and may give a part. A count of one means the hidden child added nothing to
// the message.
TEST(Container, PartsOfChildrenTheOutputShows)
{
    std::string const picture = "http://i.example/p.png";
    auto const element = block(R"({"type":"container","blocks":[
        {"type":"image","src":")" + picture + R"(","visibility":{"client":"webonly"}},
        {"type":"image","src":")" + picture + R"(","alt":"shown"}]})");
    TestResources resources;
    resources.serve(picture, ResponsiveTest::png(40, 20), "image/png");
    auto const generator = element->prepare(&resources, OutputFlags::embed);
    TestMIME mime;
    generator->prepare(mime);
    EXPECT_EQ(mime.parts.size(), 1u);
}

// The client and the condition must both hold. Gold in a mail passes, free fails on the condition,
// and gold in the web version fails on "mailonly".
TEST(Container, OwnVisibilityDecides)
{
    Karvolin::Data gold, free;
    gold.assign("plan", Karvolin::VariantValue("gold"));
    free.assign("plan", Karvolin::VariantValue("free"));
    auto const element = block(R"({"type":"container","visibility":{"client":"mailonly",
        "conditions":{"statements":[{"field":"{$plan}","value":"gold"}]}},"blocks":[{"type":"text"}]})");
    EXPECT_TRUE(element->personalize(&gold)->prepare(nullptr, 0)->enabled(0));
    EXPECT_FALSE(element->personalize(&free)->prepare(nullptr, 0)->enabled(0));
    // Prepared with flags 0 but asked about the web version: the flags passed to enabled() decide
    // here.
    EXPECT_FALSE(element->personalize(&gold)->prepare(nullptr, 0)->enabled(OutputFlags::webVersion));
}

TEST(Container, NoRowOfItsOwn)
{
    auto const generator = block(R"({"type":"container"})")->prepare(nullptr, 0);
    try {
        markup([&](Quillmere::Html::Dom::Element& table) { generator->row(table); });
        // Reached only when row() returns. An exception of another type passes the handler below,
        // and GoogleTest reports it as a failure.
        ADD_FAILURE() << "row() wrote a row";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "You shouldn't call row on this class!!! You should be calling outerrow!");
    }
}

TEST(Container, ModifyPersonaliseAndJson)
{
    auto const element = block(R"({"type":"container","id":7,"blocks":[{"type":"text","content":"x"}]})");
    Rewrite rewrite;
    auto const modified = element->modify(rewrite);
    ASSERT_NE(modified, nullptr);
    ASSERT_STREQ(modified->type(), "container");
    // The replacing container's children are modified in turn.
    Value const written = modified->json();
    // An ASSERT, so that the test stops before elements 0 and 1 are read from a shorter list.
    ASSERT_EQ(written.get("blocks").size(), 2u);
    EXPECT_STREQ(written.get("blocks").element(0).get("content").c_str(), "T:a");
    EXPECT_STREQ(written.get("blocks").element(1).get("content").c_str(), "T:b");

    // A replacement of another kind stands for the container.
    class ToText : public BlockModifier {
    public:
        Value replaceBlock(Value const&) override { return json(R"({"type":"text","content":"t"})"); }
    } toText;
    EXPECT_STREQ(element->modify(toText)->type(), "text");

    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    auto const personal = block(R"({"type":"container","blocks":[{"type":"text","content":"Hi {$name}"}]})")
                              ->personalize(&data);
    // The copy holds the very pointer it was given, not a copy of the data, so `data` has to
    // outlive `personal`.
    EXPECT_EQ(personal->data(), &data);
    EXPECT_EQ(rendered(*personal), textRow("Hi Ann"));

    // The JSON is a copy with the current children; a container whose
    // children all went keeps the children it was read with.
    EXPECT_EQ(element->json().get("id").numeric(), 7);
    EXPECT_NE(element->json().pointer(), element->settings().json().pointer());
    // Builds a container from the one read, but with an empty list of children, to reach the case
    // where none are left.
    auto const emptied =
        std::make_shared<Container const>(dynamic_cast<Container const&>(*element), nullptr, Elements());
    EXPECT_STREQ(emptied->json().get("blocks").element(0).get("content").c_str(), "x");
    EXPECT_EQ(element->images(), 0u);
    EXPECT_TRUE(block(R"({"type":"container","blocks":[{"type":"text","content":"{if"}]})")->compile(false));
}

TEST(Container, ExpandWithoutLoads)
{
    auto const element = block(R"({"type":"container","blocks":[{"type":"text","content":"A"},{"type":"spacer"}]})");
    std::vector<std::shared_ptr<Element const>> answers;
    // Nothing here waits for an answer: with no imports or feeds to load, the callback has to run
    // before expand() returns, and exactly once.
    element->expand(nullptr, [&answers](std::shared_ptr<Element const>&& expanded) { answers.push_back(expanded); });
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_NE(answers[0], element);
    auto const& children = dynamic_cast<Container const&>(*answers[0]).children();
    auto const& original = dynamic_cast<Container const&>(*element).children();
    ASSERT_EQ(children.size(), 2u);
    // The container is new, but its children are the original ones, taken over in the same order.
    EXPECT_EQ(children.list()[0], original.list()[0]);
    EXPECT_EQ(children.list()[1], original.list()[1]);

    // Without this the count below would include the first answer and be 2.
    answers.clear();
    block(R"({"type":"container"})")->expand(nullptr, [&answers](std::shared_ptr<Element const>&& expanded) {
        answers.push_back(expanded);
    });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(dynamic_cast<Container const&>(*answers[0]).children().empty());
}

// Type names must match exactly, including case: "Columns" and "feeds" both become "dummy".
// Personalising without data must keep the type, the dummy's included.
TEST(Container, CompositeTypes)
{
    struct Case {
        char const* name;
        char const* type;
    };
    Case const cases[] = {{"columns", "columns"}, {"container", "container"}, {"feed", "feed"},
                          {"import", "import"},   {"Columns", "dummy"},      {"feeds", "dummy"}};
    for (Case const& test : cases) {
        auto const element = Element::create(document(), json(std::string(R"({"type":")") + test.name + "\"}"));
        EXPECT_STREQ(element->type(), test.type) << test.name;
        EXPECT_STREQ(element->personalize(nullptr)->type(), test.type) << test.name;
    }
}
