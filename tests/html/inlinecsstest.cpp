/*
 * Checks how style changes made through element handles end up in the style attribute of a
 * paragraph. Most tests wrap a parsed paragraph, change properties through a handle inside an
 * inner block, and read the attribute once that block has closed. The blocks matter because
 * changes are held back until the last handle sharing them lets go of the element. Two tables
 * cover parsing and ordering, one with literal results and one against a map-based model; the
 * remaining tests cover the parsed form, shared and separate handles, and detached elements.
 */
#include "html/document.h"
#include "html/element.h"
#include "html/inlinecss.h"
#include "support.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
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
        // Setting a null value would still create the attribute, so null has to skip the call for
        // the paragraph to have no style at all.
        if (style != nullptr) node.attribute("style", style);
    }

    // The style attribute as it stands, "(none)" when absent.
    std::string style() const
    {
        Attribute attribute = node.attribute("style");
        return attribute.value() != nullptr ? attribute.value() : "(none)";
    }

    // Must stay declared before node: members are initialised in this order, and node is taken
    // from the tree this document owns.
    Document document;
    Node node;
};

} // namespace

TEST(HtmlInlineCss, WritesSortedDeclarationsBack)
{
    struct Case {
        char const* label;
        char const* before;  // null: no style attribute
        // Applied in order; an empty value removes the property.
        std::vector<std::pair<std::string, std::string>> changes;
        std::string after;
    };
    // Names run up to the next colon, whatever they contain. In "a:1;;b:2" the name after the
    // first semicolon is therefore ";b", which sorts ahead of "a" because the semicolon is the
    // lower byte.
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
            // The handle lives only in this block, since its end triggers the write that style()
            // then reads.
            Element element = static_cast<Element>(paragraph.node);
            for (auto const& [property, value] : c.changes) element.css(property, value);
        }
        EXPECT_EQ(paragraph.style(), c.after) << c.label;
    }
}

TEST(HtmlInlineCss, WritesWhatAMapByNameWould)
{
    // The reference: the declarations kept in a map by name, each change
    // stored or erased there, the non-empty ones joined in the map's order.
    using Changes = std::vector<std::pair<std::string, std::string>>;
    // This model always rebuilds the text, so it fits only cases that really change something; an
    // untouched attribute would keep its original order and blanks.
    auto const reference = [](Changes const& before, Changes const& changes) {
        // Read from the attribute, a name declared twice keeps its last value.
        std::map<std::string, std::string> properties;
        for (auto const& [name, value] : before) properties[name] = value;
        for (auto const& [name, value] : changes) {
            if (value.empty()) properties.erase(name);
            else properties[name] = value;
        }
        std::string text;
        for (auto const& [name, value] : properties) text += name + ":" + value + ";";
        return text.empty() ? std::string("(none)") : text;
    };
    Changes many;
    // 7 and 20 share no factor, so the twenty names are all different but arrive out of order: p0,
    // p7, p14, p1 and so on.
    for (int i = 0; i < 20; ++i) many.emplace_back("p" + std::to_string((i * 7) % 20), std::to_string(i));
    Changes manyRemoved = many;
    // Removes p0, p3, up to p18, seven names in all, which leaves thirteen to write.
    for (int i = 0; i < 20; i += 3) manyRemoved.emplace_back("p" + std::to_string(i), "");
    struct Case {
        char const* label;
        Changes before, changes;
    };
    // Order is by unsigned byte, as std::string compares: "-a", "a", "a-", "a-b", "ab", and 0x7f
    // before 0xc3 before 0xff.
    std::vector<Case> const cases = {
        {"nothing before", {}, {{"padding-left", "0px"}, {"background-color", "#fff"}, {"width", "10px"}}},
        {"merged into what was there", {{"m", "1"}, {"z", "2"}}, {{"a", "3"}, {"n", "4"}, {"zz", "5"}}},
        {"prefixes and dashes", {}, {{"a-b", "1"}, {"a", "2"}, {"ab", "3"}, {"a-", "4"}, {"-a", "5"}}},
        {"bytes above ASCII after the rest", {{"\xc3\xa9", "1"}}, {{"z", "2"}, {"\x7f", "3"}, {"\xff", "4"}}},
        {"capitals before small letters", {{"b", "1"}}, {{"B", "2"}, {"a", "3"}, {"A", "4"}}},
        {"set again", {{"a", "1"}}, {{"a", "2"}, {"b", "3"}, {"a", "4"}, {"b", "5"}}},
        {"declared twice before", {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"a", "5"}, {"b", "6"}}, {{"c", "7"}}},
        {"removed, missing and set again", {{"a", "1"}, {"b", "2"}}, {{"a", ""}, {"c", ""}, {"a", "5"}, {"b", ""}}},
        {"all removed", {{"a", "1"}}, {{"a", ""}, {"b", "2"}, {"b", ""}}},
        {"many", {}, many},
        {"many, some removed", {{"p3", "x"}}, manyRemoved},
    };
    for (Case const& c : cases) {
        std::string before;
        // Joined in the listed order with repeats kept, so the parser itself has to sort and let
        // the last value win.
        for (auto const& [name, value] : c.before) before += name + ":" + value + ";";
        Paragraph paragraph(c.before.empty() ? nullptr : before.c_str());
        {
            Element element = static_cast<Element>(paragraph.node);
            for (auto const& [property, value] : c.changes) element.css(property, value);
        }
        EXPECT_EQ(paragraph.style(), reference(c.before, c.changes)) << c.label;
    }
}

TEST(HtmlInlineCss, ParsedPropertiesKeepEmptyValues)
{
    // The blank after the colon keeps this value empty; in "a:;b:2" the value would swallow the
    // next declaration.
    Paragraph paragraph(" color : ;a:1");
    InlineCss css(paragraph.node.node());
    EXPECT_EQ(css.properties(), (std::map<std::string, std::string>{{"a", "1"}, {"color", ""}}));
    EXPECT_FALSE(css.changed());
    // color is present, though empty, so removing it counts as a change.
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
        // The copy is gone, but first still shares the style, so nothing has been written yet.
        EXPECT_EQ(paragraph.style(), "z:0");
        first.css("c", "3");
    }
    EXPECT_EQ(paragraph.style(), "a:1;b:2;c:3;z:0;");
}

TEST(HtmlInlineCss, HandlesMadeSeparatelyWriteSeparately)
{
    Paragraph paragraph("z:0");
    {
        // Each handle is made from the node, not copied from the other, so they share no style.
        Element first = static_cast<Element>(paragraph.node);
        Element second = static_cast<Element>(paragraph.node);
        first.css("a", "1");
        second.css("b", "2");
        // Assigning makes first let go of the paragraph, the only hold on its style.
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
        // Once attached, the cell belongs to the tree and outlives its handle.
        division.append(cell);
    }
    {
        // Freed with its handle: the write-back must come first.
        Element lost(document, "td");
        lost.css("padding", "0");
    }
    // Only the appended cell shows up; the other one never joined the tree.
    EXPECT_EQ(document.content(), "<div><td style=\"padding:0;\"></td></div>");
}
