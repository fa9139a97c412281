#include "support.h"

#include "css/matchcache.h"
#include "html/attribute.h"
#include "html/element.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CssTest::Sheet;
namespace CSS = Quillmere::CSS;
namespace Dom = Quillmere::Html::Dom;

// Every node below the document node, in document order, text included.
std::vector<xmlNode*> nodesOf(xmlNode* root)
{
    std::vector<xmlNode*> out;
    std::vector<xmlNode*> stack;
    for (xmlNode* child = root->last; child != nullptr; child = child->prev) stack.push_back(child);
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        out.push_back(node);
        for (xmlNode* child = node->last; child != nullptr; child = child->prev) stack.push_back(child);
    }
    return out;
}

// A small tree where every combinator has both a way to match and a way to
// fail: repeated names at several depths, text between siblings, classes
// on some levels only.
std::string const tree =
    "<div class=\"a\"><div><p class=\"b\">1<b>2</b> <i>3</i><b>4</b></p></div>"
    "<span><p><b class=\"b\">5</b><i>6</i></p><div class=\"a\"><p><i><b>7</b></i></p></div></span></div>"
    "<p class=\"a\"><b>8</b></p><table><tr><td><p>9</p></td></tr></table>";

// Selectors of every combinator and their mixtures, each tested on every
// node of the tree, with the plain chain test as the judge.
std::vector<std::string> const selectors = {
    "b",
    "p b",
    "div p b",
    "div.a p b",
    "div > p",
    "div > p > b",
    "span > p b",
    "div.a > span b",
    "div.a span p",
    "b + i",
    "i + b",
    "p b + i",
    "div > p > b + i",
    "div b + b",
    "div.a div p",
    "div div div",
    "* b",
    "* > b",
    "* + *",
    "span p + div p",
    "span + div",
    "p.a b",
    ".a .b",
    ".a > .b",
    "div .a p i b",
    "table td p",
    "table > tr",
    "tbody > tr > td > p",
    "html p",
    "b:first-child",
    "p b:last-of-type",
};

TEST(MatchCache, AgreesWithTheChainTestOnEveryNode)
{
    std::string css;
    for (auto const& selector : selectors) css += selector + "{x:1}";
    Sheet sheet;
    sheet.append(css);
    auto document = CssTest::fragment(tree);
    std::vector<xmlNode*> const nodes = nodesOf(document.node());
    CSS::MatchCache<Dom::Node> cache;
    size_t matched = 0;
    ASSERT_EQ(sheet.rules().size(), selectors.size());
    auto rule = sheet.rules().begin();
    for (auto const& text : selectors) {
        auto const& selector = rule->selectors().list().front();
        for (xmlNode* node : nodes) {
            bool const plain = selector.matches(node);
            matched += plain ? 1 : 0;
            char const* name = node->name != nullptr ? reinterpret_cast<char const*>(node->name) : "?";
            EXPECT_EQ(cache.matches(selector, node), plain) << text << " on " << name;
        }
        ++rule;
    }
    // The table would prove nothing if the plain test never said yes.
    EXPECT_GT(matched, 40u);
}

// On a deep tree the cache answers every element of every level, in any
// order, as the plain test does; the plain test is asked only on a sample
// so that the test stays quick.
TEST(MatchCache, AgreesOnADeepTree)
{
    auto document = CssTest::fragment("<div class=\"top\"></div>");
    Dom::Node node(document.doc()->children);
    std::vector<xmlNode*> levels{node.node()};
    for (int depth = 1; depth < 3000; ++depth) {
        Dom::Element child(node, depth % 3 == 0 ? "span" : "div");
        if (depth % 7 == 0) child.attribute("class", "seven");
        node = Dom::Node(child.node());
        levels.push_back(node.node());
    }
    Sheet sheet;
    sheet.append(std::string(".top span{x:1} .seven > div span{x:2} span > div > div + *{x:3}"
                             " .seven .seven .seven div{x:4} div > .nothing span{x:5} .top > div > div > span{x:6}"));
    CSS::MatchCache<Dom::Node> cache;
    // Deepest first, then top down, so that answers are both made and reused.
    for (size_t i = levels.size(); i > 0; i -= 37) {
        for (auto const& rule : sheet.rules()) {
            auto const& selector = rule.selectors().list().front();
            EXPECT_EQ(cache.matches(selector, levels[i - 1]), selector.matches(levels[i - 1])) << i - 1;
        }
        if (i <= 37) break;
    }
    for (size_t i = 0; i < levels.size(); i += 29) {
        for (auto const& rule : sheet.rules()) {
            auto const& selector = rule.selectors().list().front();
            EXPECT_EQ(cache.matches(selector, levels[i]), selector.matches(levels[i])) << i;
        }
    }
}

// Inlining a sheet of descendant selectors into thousands of nested tables
// (more than any parser here would build) gives every cell what a shallow
// table gives its cell.
TEST(MatchCache, InlinesDeeplyNestedTables)
{
    int const depth = 2000;
    auto document = CssTest::fragment("<p>top</p>");
    Dom::Node node(document.doc()->children);
    std::vector<xmlNode*> tables;
    std::vector<xmlNode*> cells;
    for (int i = 0; i < depth; ++i) {
        Dom::Element table(node, "table");
        table.attribute("class", "t");
        Dom::Element row(table, "tr");
        Dom::Element cell(row, "td");
        tables.push_back(table.node());
        cells.push_back(cell.node());
        node = Dom::Node(cell.node());
    }
    Sheet sheet;
    sheet.append(std::string("table.t td{p:1} table table td{q:2} td > table{r:3} p table{s:4}"));
    sheet.inlinize(document);
    auto style = [](xmlNode* element) {
        Dom::Attribute attribute(element, "style");
        return std::string(attribute.value() != nullptr ? attribute.value() : "(none)");
    };
    EXPECT_EQ(style(tables[0]), "s:4;");
    EXPECT_EQ(style(cells[0]), "p:1;");
    for (int i = 1; i < depth; ++i) {
        ASSERT_EQ(style(tables[i]), "r:3;s:4;") << i;
        ASSERT_EQ(style(cells[i]), "p:1;q:2;") << i;
    }
}

} // namespace
