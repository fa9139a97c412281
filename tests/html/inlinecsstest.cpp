#include "html/document.h"
#include "html/element.h"
#include "html/inlinecss.h"
#include "support.h"

#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

using namespace Quillmere::Html::Dom;
using HtmlTest::parse;

namespace {

// A document holding one p element, with the given style attribute (none
// when null).
struct Paragraph {
    explicit Paragraph(char const* style) : document(parse("<p>x</p>")), node(document.node()->children)
    {
        if (style != nullptr) node.attribute("style", style);
    }

    // The style attribute as it stands, "(none)" when absent.
    std::string style() const
    {
        Attribute attribute = node.attribute("style");
        return attribute.value() != nullptr ? attribute.value() : "(none)";
    }

    Document document;
    Node node;
};

} // namespace

TEST(HtmlInlineCss, WritesSortedDeclarationsBack)
{
    struct Case {
        char const* label;
        char const* before;  // null: no style attribute
        std::vector<std::pair<std::string, std::string>> changes;
        std::string after;
    };
    std::vector<Case> const cases = {
        {"blanks go, margin is added", "color: red ; font-size:12px", {{"margin", "0"}},
         "color:red;font-size:12px;margin:0;"},
        {"sorted by name", "b:2;a:1", {{"a", "1"}}, "a:1;b:2;"},
        {"later declaration wins", "a:1;a:2", {{"b", "3"}}, "a:2;b:3;"},
        {"empty value is not written", "x:1;color: ", {{"y", "2"}}, "x:1;y:2;"},
        {"capitals first, kept apart", "color:red", {{"Color", "blue"}}, "Color:blue;color:red;"},
        {"name without colon runs into the next", "a;b:c", {{"z", "1"}}, "a;b:c;z:1;"},
        {"doubled semicolon starts the next name", "a:1;;b:2", {{"z", "1"}}, ";b:2;a:1;z:1;"},
        {"empty value takes the next declaration", "a:;b:2", {{"z", "1"}}, "a:b:2;z:1;"},
        {"trailing name without colon is dropped", "a:1;b", {{"z", "1"}}, "a:1;z:1;"},
        {"values keep inner colons and importance", "background:url(http://x/y.png) !important",
         {{"a", "1"}}, "a:1;background:url(http://x/y.png) !important;"},
        {"no attribute before", nullptr, {{"padding", "0px"}, {"color", "red"}}, "color:red;padding:0px;"},
        {"replace then remove", "a:1;b:2", {{"a", "9"}, {"b", ""}}, "a:9;"},
        // Nothing left to write: the attribute goes.
        {"every property removed", "color:red;margin:0", {{"color", ""}, {"margin", ""}}, "(none)"},
        {"set and removed again", nullptr, {{"color", "red"}, {"color", ""}}, "(none)"},
        // Nothing changed: the attribute keeps its text byte for byte.
        {"no call", "B : 2 ;a:1", {}, "B : 2 ;a:1"},
        {"removing what is not there", "B : 2 ;a:1", {{"margin", ""}}, "B : 2 ;a:1"},
    };
    for (auto const& c : cases) {
        Paragraph paragraph(c.before);
        {
            Element element = static_cast<Element>(paragraph.node);
            for (auto const& [property, value] : c.changes) element.css(property, value);
        }
        EXPECT_EQ(paragraph.style(), c.after) << c.label;
    }
}

TEST(HtmlInlineCss, ParsedPropertiesKeepEmptyValues)
{
    Paragraph paragraph(" color : ;a:1");
    InlineCss css(paragraph.node.node());
    EXPECT_EQ(css.properties(), (std::map<std::string, std::string>{{"a", "1"}, {"color", ""}}));
    EXPECT_FALSE(css.changed());
    css.set("color", "");
    EXPECT_TRUE(css.changed());
    EXPECT_EQ(css.text(), "a:1;");
}

TEST(HtmlInlineCss, CopiesShareOneStyleWrittenByTheLastOfThem)
{
    Paragraph paragraph("z:0");
    {
        Element first = static_cast<Element>(paragraph.node);
        first.css("a", "1");
        {
            Element second = first;
            second.css("b", "2");
        }
        EXPECT_EQ(paragraph.style(), "z:0");
        first.css("c", "3");
    }
    EXPECT_EQ(paragraph.style(), "a:1;b:2;c:3;z:0;");
}

TEST(HtmlInlineCss, HandlesMadeSeparatelyWriteSeparately)
{
    Paragraph paragraph("z:0");
    {
        Element first = static_cast<Element>(paragraph.node);
        Element second = static_cast<Element>(paragraph.node);
        first.css("a", "1");
        second.css("b", "2");
        first = Element(paragraph.document, "span");  // first's style is written now
        EXPECT_EQ(paragraph.style(), "a:1;z:0;");
    }
    // The second handle parsed the attribute before the first wrote it.
    EXPECT_EQ(paragraph.style(), "b:2;z:0;");
}

TEST(HtmlInlineCss, StyleOfADetachedElementIsWrittenBeforeAttachingMatters)
{
    Document document = parse("<div></div>");
    Element division = static_cast<Element>(Node(document.node()->children));
    {
        Element cell(document, "td");
        cell.css("padding", "0");
        division.append(cell);
    }
    {
        // Freed with its handle: the write-back must come first.
        Element lost(document, "td");
        lost.css("padding", "0");
    }
    EXPECT_EQ(document.content(), "<div><td style=\"padding:0;\"></td></div>");
}
