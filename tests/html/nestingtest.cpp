// The nesting scan of raw HTML: the levels it counts for the ways markup
// opens and closes elements, worked out by hand from the HTML tree-building
// rules, and its answer on hostile depths.

#include "html/nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Quillmere::Html::Nesting;

std::string times(std::string const& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

struct Case {
    char const* label;
    std::string html;
    size_t levels; // the deepest level the markup reaches, by hand
};

std::vector<Case> const cases = {
    {"Empty", "", 0},
    {"TextOnly", "a < b > c", 0},
    {"NestedDivs", times("<div>", 5), 5},
    {"ClosedDivs", times("<div></div>", 50), 1},
    {"UpperCaseNames", "<DIV><Div></dIV><div>", 2},
    {"OneLevelPerTable", times("<table><tr><td>", 4), 4},
    {"TableWithBody", times("<table><tbody><tr><th>", 3), 3},
    {"UnclosedParagraphs", times("<p>a", 100), 0},
    {"UnclosedListItems", "<ul>" + times("<li>a", 100) + "</ul>", 1},
    {"UnclosedCells", "<table>" + times("<tr><td>a<td>b", 100) + "</table>", 1},
    {"VoidElements", times("<br><img src=x><hr><input><meta><link><wbr>", 20), 0},
    {"SelfClosingDivStillOpens", times("<div/>", 3), 3},
    {"SelfClosingInSvg", "<svg>" + times("<path/>", 10) + "</svg>", 1},
    {"HtmlBreaksOutOfSvg", "<svg><g>" + times("<div/>", 3), 3},
    {"ForeignObjectIsHtml", "<svg><foreignObject>" + times("<div/>", 3), 5},
    {"ScriptIsText", "<script>" + times("<div>", 10) + "</script><b>", 1},
    {"ScriptEndIgnoresCase", "<SCRIPT>" + times("<div>", 10) + "</ScRiPt ><b>", 1},
    {"UnclosedScriptHidesTheRest", "<script>" + times("<div>", 10), 0},
    {"TextareaIsText", "<textarea><div><div></textarea>", 0},
    {"CommentIsNothing", "<!--" + times("<div>", 10) + "-->", 0},
    {"EmptyComment", "<!--><div><!---><div>", 2},
    {"DeclarationIsNothing", "<!DOCTYPE html><?xml version=\"1.0\"?><div>", 1},
    {"CdataOutsideSvgEndsAtTheBracket", "<![CDATA[<div>" + times("<div>", 3), 3},
    {"CdataInSvg", "<svg><![CDATA[" + times("<div>", 3) + "]]>", 1},
    {"QuotedGreaterThan", "<div title='<div><div>' class=\"a>b\"><p>", 1},
    {"UnquotedValue", "<div title=a>b<i>", 2},
    {"TextEndsInTag", "<div><div title='x", 1},
    {"EndTagStopsAtTheCell", times("<div><table><tr><td></div>", 4), 8},
    {"TableEndCrossesTheCell", times("<div><table><tr><td></table></div>", 50), 2},
    {"EndTagWithoutStart", times("</div><div>", 3), 1},
    {"LinksDoNotNest", times("<a>x", 50), 1},
    {"BoldNests", times("<b>x", 5), 5},
    {"HeadingsCloseHeadings", "<h1><h2><h3>", 1},
    {"FormsDoNotNest", times("<form>", 5), 1},
    {"SelectEndsSelect", times("<select>", 4), 1},
    {"BodyAndHeadAreNoLevels", "<html><head><title>t</title></head><body><div>", 1},
};

TEST(Nesting, CountsTheLevelsThatStayOpen)
{
    for (Case const& test : cases) {
        EXPECT_FALSE(Nesting::exceeds(test.html, test.levels)) << test.label;
        if (test.levels > 0) {
            EXPECT_TRUE(Nesting::exceeds(test.html, test.levels - 1)) << test.label;
        }
    }
}

TEST(Nesting, LimitAndProblem)
{
    EXPECT_EQ(Nesting::maximum, 1000u);
    EXPECT_EQ(Nesting::problem(), "nested too deeply: more than 1000 levels");
    EXPECT_EQ(Nesting::problem(7), "nested too deeply: more than 7 levels");
    EXPECT_FALSE(Nesting::exceeds(times("<div>", 1000)));
    EXPECT_TRUE(Nesting::exceeds(times("<div>", 1001)));
    EXPECT_FALSE(Nesting::exceeds(times("<table><tr><td>", 1000)));
    EXPECT_TRUE(Nesting::exceeds(times("<table><tr><td>", 1001)));
}

// Hostile depths are found however the markup is dressed.
TEST(Nesting, HostileDepths)
{
    std::vector<std::string> const hostile = {
        times("<div>", 100000),
        times("<table><tr><td>", 10000),
        times("<span class=\"x\" title='<'>", 20000),
        "<svg>" + times("<g>", 5000),
        times("<div><table><tr><td></div>", 2000),
    };
    for (std::string const& html : hostile) EXPECT_TRUE(Nesting::exceeds(html)) << html.substr(0, 40);
    // Long but shallow markup.
    EXPECT_FALSE(Nesting::exceeds(times("<p>x<br>", 100000)));
    EXPECT_FALSE(Nesting::exceeds("<table>" + times("<tr><td>x<td>y", 50000)));
    EXPECT_FALSE(Nesting::exceeds(times("<div><span>x</span></div>", 50000)));
}

} // namespace
