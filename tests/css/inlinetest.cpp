#include "support.h"

#include "css/cascade.h"
#include "css/declarations.h"
#include "css/element.h"
#include "html/element.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using CssTest::inlined;
using CssTest::Sheet;
namespace Dom = Quillmere::Html::Dom;

struct InlineCase {
    char const* name;
    std::string css;
    std::string html;
    std::string expected;
};

// Expected results are worked out by hand from the cascade: the highest
// specificity wins, an equal one goes to the later rule, "!important" beats
// everything without it, and the element's own style beats the sheet's
// unless a sheet declaration is important and its own is not.
std::vector<InlineCase> const cascadeCases = {
    {"LaterRuleWins", "p{color:red} p{color:blue}", "<p>x</p>", "<p style=\"color:blue;\">x</p>"},
    {"ImportantBeatsLater", "p{color:red !important} p{color:blue}", "<p>x</p>",
     "<p style=\"color:red!important;\">x</p>"},
    {"LaterImportantBeatsImportant", "p{color:red !important} p{color:blue !important}", "<p>x</p>",
     "<p style=\"color:blue!important;\">x</p>"},
    {"SpecificityBeatsOrder", "td.x{padding:0} td{padding:5px}",
     "<table><tr><td class=\"x\">x</td></tr></table>",
     "<table><tr><td class=\"x\" style=\"padding:0;\">x</td></tr></table>"},
    {"IdBeatsClasses", "#i{c:1} .a.b.c{c:2} p{c:3}", "<p id=\"i\" class=\"a b c\">x</p>",
     "<p id=\"i\" class=\"a b c\" style=\"c:1;\">x</p>"},
    {"BestSelectorOfRuleCounts", "p.a, #i{c:1} p.a{c:2}", "<p id=\"i\" class=\"a\">x</p>",
     "<p id=\"i\" class=\"a\" style=\"c:1;\">x</p>"},
    {"OwnStyleMerged", "p{color:red;margin:0}", "<p style=\"color:green\">x</p>",
     "<p style=\"color:green;margin:0;\">x</p>"},
    {"ImportantBeatsOwnStyle", "p{color:red !important}", "<p style=\"color:green\">x</p>",
     "<p style=\"color:red!important;\">x</p>"},
    {"OwnShorthandRemovesLonghands", "p{padding-left:2px} p{padding:3px}", "<p style=\"padding:1px\">x</p>",
     "<p style=\"padding:1px;\">x</p>"},
    {"LonghandLosesToImportantShorthand", "p{padding:4px !important} p{padding-top:1px}", "<p>x</p>",
     "<p style=\"padding:4px!important;\">x</p>"},
    // A shorthand that wins removes the longhands it beat; one that loses
    // to a longhand keeps it, written after the shorthand in byte order.
    {"ImportantShorthandAfterLonghandRemovesIt", "p{padding-top:1px} p{padding:4px !important}", "<p>x</p>",
     "<p style=\"padding:4px!important;\">x</p>"},
    {"LaterShorthandRemovesLonghand", "p{padding-top:1px} p{padding:4px}", "<p>x</p>",
     "<p style=\"padding:4px;\">x</p>"},
    {"LaterLonghandStays", "p{padding:4px} p{padding-top:1px}", "<p>x</p>",
     "<p style=\"padding:4px;padding-top:1px;\">x</p>"},
    {"ShorthandLaterInBlockWins", "p{z-index:1;color:red;padding-left:0;padding:0}", "<p>x</p>",
     "<p style=\"color:red;padding:0;z-index:1;\">x</p>"},
    {"PropertiesInByteOrder", "p{z-index:1;color:red;padding:0;padding-left:0}", "<p>x</p>",
     "<p style=\"color:red;padding:0;padding-left:0;z-index:1;\">x</p>"},
    // "border-color" sorts after "border-bottom": sharing a side with it, it
    // is written as its sides, unless var() hides what the sides are.
    {"SharedSideWrittenAsSides", ".a{border-color:blue green} .b{border-bottom:1px solid red}",
     "<p class=\"a b\">x</p>",
     "<p class=\"a b\" style=\"border-bottom:1px solid red;border-left-color:green;border-right-color:green;"
     "border-top-color:blue;\">x</p>"},
    {"UnsplittableColourWrittenWhole", ".a{border-color:var(--c)} .b{border-bottom:1px solid red}",
     "<p class=\"a b\">x</p>", "<p class=\"a b\" style=\"border-bottom:1px solid red;border-color:var(--c);\">x</p>"},
    {"UniversalAloneNeverApplies", "*{color:red}", "<p>x</p>", "<p>x</p>"},
    {"UntouchedElementKeepsItsStyle", "b{x:y}", "<p style=\"  Color : Red ;a:b\">x</p>",
     "<p style=\"  Color : Red ;a:b\">x</p>"},
    {"AtRulesNotInlined", "@media screen{p{x:y}}", "<p>x</p>", "<p>x</p>"},
    {"StrayCharsetBeforeRule", "@charset \"utf-8\"; p{color:red}", "<p>x</p>", "<p style=\"color:red;\">x</p>"},
    {"EveryOwnStyleReadAfresh", "p{x:y}", "<p style=\"color:'open\">1</p><p style=\"margin:0\">2</p>",
     "<p style=\"color:'open;x:y;\">1</p><p style=\"margin:0;x:y;\">2</p>"},
    {"ValuesKeptAsWritten", "p{font-family:Arial, sans-serif;background:url(a.png)}", "<p>x</p>",
     "<p style=\"background:url(a.png);font-family:Arial, sans-serif;\">x</p>"},
    // A later declaration without the mark used to win within one block.
    {"ImportantInSameBlock", "p{color:red !important;color:blue}", "<p>x</p>",
     "<p style=\"color:red!important;\">x</p>"},
    // The element's own important declaration used to be dropped.
    {"OwnImportantBeatsSheetImportant", "p{color:red !important}", "<p style=\"color:green!important;\">x</p>",
     "<p style=\"color:green!important;\">x</p>"},
    // The element's own normal shorthand used to remove important longhands.
    {"OwnShorthandKeepsImportantLonghand", "p{padding-left:2px !important;padding-top:3px}",
     "<p style=\"padding:1px\">x</p>", "<p style=\"padding:1px;padding-left:2px!important;\">x</p>"},
    {"OwnImportantShorthandRemovesAll", "p{padding-left:2px !important}", "<p style=\"padding:1px !important;\">x</p>",
     "<p style=\"padding:1px!important;\">x</p>"},
    // Elements that carry the same style text share one reading of it: what
    // the rules add to one, or beat of its own declarations, shows on no
    // other.
    {"SharedOwnStyleTakesOnlyItsElementsRules", "p{z:1} .a{color:red} .b{margin:0}",
     "<p class=\"a\" style=\"padding:1px\">1</p><p class=\"b\" style=\"padding:1px\">2</p>"
     "<p style=\"padding:1px\">3</p><p class=\"a\" style=\"padding:1px\">4</p>",
     "<p class=\"a\" style=\"color:red;padding:1px;z:1;\">1</p><p class=\"b\" style=\"margin:0;padding:1px;z:1;\">2</p>"
     "<p style=\"padding:1px;z:1;\">3</p><p class=\"a\" style=\"color:red;padding:1px;z:1;\">4</p>"},
    {"SharedOwnShorthandBeatenOnlyWhereImportant", "p{z:1} .a{padding-left:2px !important}",
     "<p class=\"a\" style=\"padding:1px\">1</p><p style=\"padding:1px\">2</p>",
     "<p class=\"a\" style=\"padding:1px;padding-left:2px!important;z:1;\">1</p>"
     "<p style=\"padding:1px;z:1;\">2</p>"},
    {"SharedOwnStyleBeatenOnlyWhereImportant", "p{z:1} .a{color:red !important}",
     "<p class=\"a\" style=\"color:green\">1</p><p style=\"color:green\">2</p>"
     "<p class=\"a\" style=\"color:green\">3</p>",
     "<p class=\"a\" style=\"color:red!important;z:1;\">1</p><p style=\"color:green;z:1;\">2</p>"
     "<p class=\"a\" style=\"color:red!important;z:1;\">3</p>"},
    // Values keep their case: texts that differ in a byte or more
    // are read each on their own.
    {"OwnStylesDifferingInOneByte", "p{x:y}",
     "<p style=\"color:Red\">1</p><p style=\"color:red\">2</p><p style=\"color:Red\">3</p>"
     "<p style=\"color:red!important\">4</p><p style=\"color:red;x:z\">5</p>",
     "<p style=\"color:Red;x:y;\">1</p><p style=\"color:red;x:y;\">2</p><p style=\"color:Red;x:y;\">3</p>"
     "<p style=\"color:red!important;x:y;\">4</p><p style=\"color:red;x:z;\">5</p>"},
    // The first element's style is rewritten before the next one is read:
    // the text they shared is still recognised, and the rewritten text read
    // afresh where it appears.
    {"SharedOwnStyleAfterRewrite", "p{x:y}",
     "<p style=\"a:1\">1</p><p style=\"a:1\">2</p><p style=\"a:1;x:y;\">3</p>",
     "<p style=\"a:1;x:y;\">1</p><p style=\"a:1;x:y;\">2</p><p style=\"a:1;x:y;\">3</p>"},
};

struct MatchCase {
    char const* name;
    std::string selector;
    std::string html;
    std::string expected; // the html with style="s:1;" on every element selected
};

// Every case inlines `selector{s:1}`.
std::vector<MatchCase> const matchCases = {
    {"Descendant", ".show-for-small *", "<div class=\"show-for-small\"><p><b>x</b></p></div><i>y</i>",
     "<div class=\"show-for-small\"><p style=\"s:1;\"><b style=\"s:1;\">x</b></p></div><i>y</i>"},
    {"Child", "div > b", "<div><b>1</b><p><b>2</b></p></div>",
     "<div><b style=\"s:1;\">1</b><p><b>2</b></p></div>"},
    {"AdjacentNotAcrossText", "a + b", "<p><a>1</a><b>2</b><a>3</a> <b>4</b></p>",
     "<p><a>1</a><b style=\"s:1;\">2</b><a>3</a> <b>4</b></p>"},
    {"ChainRetriesAncestors", "div.x > span b", "<div class=\"x\"><span><i><span><b>1</b></span></i></span></div>",
     "<div class=\"x\"><span><i><span><b style=\"s:1;\">1</b></span></i></span></div>"},
    {"NameIgnoresCase", "DIV", "<div>x</div>", "<div style=\"s:1;\">x</div>"},
    {"ClassIgnoresCase", ".Big", "<p class=\"a BIG\">x</p>", "<p class=\"a BIG\" style=\"s:1;\">x</p>"},
    {"ClassesAnyWhiteSpace", ".b", "<p class=\"a\tb\">x</p>", "<p class=\"a\tb\" style=\"s:1;\">x</p>"},
    {"ClassIsWholeWord", ".b", "<p class=\"ab\">x</p>", "<p class=\"ab\">x</p>"},
    {"IdIgnoresCase", "#backgroundTable", "<table id=\"backgroundTable\"></table>",
     "<table id=\"backgroundTable\" style=\"s:1;\"></table>"},
    {"AttributePresent", "[alt]", "<img alt=\"\"><img alt=\"x\">", "<img alt=\"\"><img alt=\"x\" style=\"s:1;\">"},
    {"AttributeEquals", "[align=center]", "<p align=\"center\">1</p><p align=\"Center\">2</p>",
     "<p align=\"center\" style=\"s:1;\">1</p><p align=\"Center\">2</p>"},
    // "~=" used to test for a substring and "|=" for a prefix.
    {"AttributeWord", "[rel~=bc]", "<a rel=\"a bc\">1</a><a rel=\"abc d\">2</a>",
     "<a rel=\"a bc\" style=\"s:1;\">1</a><a rel=\"abc d\">2</a>"},
    {"AttributeDash", "[lang|=en]", "<p lang=\"en\">1</p><p lang=\"en-US\">2</p><p lang=\"english\">3</p>",
     "<p lang=\"en\" style=\"s:1;\">1</p><p lang=\"en-US\" style=\"s:1;\">2</p><p lang=\"english\">3</p>"},
    // "a ~ b" used to be read as "a b".
    {"GeneralSiblingUnsupported", "a ~ b", "<a><b>1</b></a><a>2</a><b>3</b>", "<a><b>1</b></a><a>2</a><b>3</b>"},
    // Escapes used to keep only the low byte, or stay undecoded in names.
    {"EscapedClass", ".sm\\:hidden", "<p class=\"sm:hidden\">x</p>", "<p class=\"sm:hidden\" style=\"s:1;\">x</p>"},
    {"EscapedValue", "[title=\"\\263A\"]", "<p title=\"\xe2\x98\xba\">1</p><p title=\":\">2</p>",
     "<p title=\"\xe2\x98\xba\" style=\"s:1;\">1</p><p title=\":\">2</p>"},
    // The document node used to pass every element name.
    {"NamedAncestorMustExist", "td p", "<div><p>x</p></div>", "<div><p>x</p></div>"},
    {"FirstChild", "b:first-child", "<p><b>1</b><b>2</b></p><p> <b>3</b></p>",
     "<p><b style=\"s:1;\">1</b><b>2</b></p><p> <b>3</b></p>"},
    {"LastOfType", "b:last-of-type", "<p><b>1</b><i>2</i><b>3</b><i>4</i></p>",
     "<p><b>1</b><i>2</i><b style=\"s:1;\">3</b><i>4</i></p>"},
    {"OnlyChild", "b:only-child", "<p><b>1</b></p><p><b>2</b><i>3</i></p>",
     "<p><b style=\"s:1;\">1</b></p><p><b>2</b><i>3</i></p>"},
    {"HoverNever", "a:hover", "<a>x</a>", "<a>x</a>"},
    {"PseudoElementNever", "a::before", "<a>x</a>", "<a>x</a>"},
    {"NthChildNever", "b:nth-child(1)", "<p><b>x</b></p>", "<p><b>x</b></p>"},
};

class CascadeTable : public ::testing::TestWithParam<InlineCase> {};

TEST_P(CascadeTable, WritesTheWinningDeclarations)
{
    EXPECT_EQ(inlined(GetParam().css, GetParam().html), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Inline, CascadeTable, ::testing::ValuesIn(cascadeCases),
                         [](auto const& info) { return std::string(info.param.name); });

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, SelectsTheRightElements)
{
    EXPECT_EQ(inlined(GetParam().selector + "{s:1}", GetParam().html), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Inline, MatchTable, ::testing::ValuesIn(matchCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Inline, WholeDocumentAndStyleElementsStay)
{
    std::string html = "<html><head><style>td.x{padding:0}</style></head>"
                       "<body class=\"b\"><table><tr><td class=\"x\">1</td></tr></table></body></html>";
    Dom::Document document(html.data(), html.size(), "utf-8", true);
    Sheet sheet;
    sheet.append(std::string("body.b{margin:0} td.x{padding:0} style{display:none}"));
    sheet.inlinize(document);
    std::string out = document.html(false);
    EXPECT_NE(out.find("<style style=\"display:none;\">td.x{padding:0}</style>"), std::string::npos) << out;
    EXPECT_NE(out.find("<body class=\"b\" style=\"margin:0;\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<td class=\"x\" style=\"padding:0;\">1</td>"), std::string::npos) << out;
}

TEST(Inline, OneSheetServesManyDocuments)
{
    Sheet sheet;
    sheet.append(std::string("p{color:red}"));
    for (int i = 0; i < 3; ++i) {
        auto document = CssTest::fragment("<p style=\"margin:0\">x</p>");
        sheet.inlinize(document);
        EXPECT_EQ(document.content(), "<p style=\"color:red;margin:0;\">x</p>");
    }
    EXPECT_EQ(sheet.toString(), "p{color:red;}\n");
}

// The sheet files its rules once for the documents after; rules appended
// later reach the documents inlined after them.
TEST(Inline, RulesAppendedLaterApply)
{
    Sheet sheet;
    sheet.append(std::string("p{color:red}"));
    auto first = CssTest::fragment("<p class=\"x\">1</p>");
    sheet.inlinize(first);
    EXPECT_EQ(first.content(), "<p class=\"x\" style=\"color:red;\">1</p>");
    sheet.append(std::string(".x{margin:0} p{color:blue}"));
    auto second = CssTest::fragment("<p class=\"x\">2</p>");
    sheet.inlinize(second);
    EXPECT_EQ(second.content(), "<p class=\"x\" style=\"color:blue;margin:0;\">2</p>");
}

// Several threads inline with one sheet from its first use on: each gets
// the result the sheet gives alone.
TEST(Inline, ThreadsShareOneSheet)
{
    Sheet sheet;
    sheet.append(std::string("p{color:red} .a{margin:0} td p{padding:1px}"));
    std::string const html = "<table><tr><td><p class=\"a\">x</p><p style=\"z:1\">y</p></td></tr></table>";
    std::string const expected = "<table><tr><td><p class=\"a\" style=\"color:red;margin:0;padding:1px;\">x</p>"
                                 "<p style=\"color:red;padding:1px;z:1;\">y</p></td></tr></table>";
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results) {
        threads.emplace_back([&sheet, &html, &result] {
            for (int i = 0; i < 20; ++i) {
                auto document = CssTest::fragment(html);
                sheet.inlinize(document);
                if (i == 0 || document.content() != result) result += document.content();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::string const& result : results) EXPECT_EQ(result, expected);
}

TEST(Inline, ElementCollectorOnItsOwn)
{
    Sheet sheet;
    sheet.append(std::string("p{color:red} .x{color:blue} b{color:green}"));
    auto document = CssTest::fragment("<p class=\"x\">x</p>");
    {
        Quillmere::CSS::Element<Dom::Node> element(Dom::Node(document.doc()->children));
        for (auto const& rule : sheet.rules()) element.add(rule);
    }
    EXPECT_EQ(document.content(), "<p class=\"x\" style=\"color:blue;\">x</p>");
}

TEST(Inline, SelectorMatchOnNodes)
{
    Sheet sheet;
    sheet.append(std::string("div > p.a, p + p{}"));
    auto document = CssTest::fragment("<div><p class=\"a\">1</p><p>2</p></div>");
    xmlNode* div = document.doc()->children;
    Dom::Node first(div->children), second(div->children->next);
    auto const& selectors = sheet.rules().front().selectors().list();
    EXPECT_TRUE(selectors.front().match(first));
    EXPECT_FALSE(selectors.front().match(second));
    EXPECT_FALSE(selectors.back().match(first));
    EXPECT_TRUE(selectors.back().match(second));
    // The last compound alone, and with its chain.
    auto const& last = selectors.front().next().back();
    EXPECT_TRUE(last.SimpleSelector::match(first));
    EXPECT_TRUE(last.match(first));
    EXPECT_FALSE(last.match(Dom::Node(div)));
}

// Own styles are read once while the kept parses fit their budget, and for
// their element alone afterwards; either way every element gets its own
// result, texts kept before the budget ran out included. The budgets: none,
// a few of the fourteen texts, all of them.
TEST(Inline, OwnStylesKeptWithinTheirBudget)
{
    std::string html;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string const n = std::to_string(i % 7);
        std::string const own = i % 3 == 0 ? "b:1 !important;a:" + n : "a:" + n;
        html += "<p style=\"" + own + "\">x</p>";
        // The own important "b" beats the rule's; the own "a" beats the rule's.
        expected += std::string("<p style=\"a:") + n + (i % 3 == 0 ? ";b:1!important" : ";b:0!important")
            + ";x:y;\">x</p>";
    }
    Quillmere::CSS::Declarations const rule(std::string("a:0;b:0 !important;x:y"));
    for (size_t budget : {size_t{0}, size_t{1000}, Quillmere::CSS::Internal::Cascade::defaultOwnStyleBudget}) {
        auto document = CssTest::fragment(html);
        Quillmere::CSS::Internal::Cascade cascade(budget);
        std::string buffer;
        for (xmlNode* p = document.doc()->children; p != nullptr; p = p->next) {
            cascade.apply(rule, 1);
            cascade.write(p, buffer);
        }
        EXPECT_EQ(document.content(), expected) << "budget " << budget;
    }
}

// Deep trees and long selectors: the chain test neither recurses per
// compound nor retries ancestors again and again.
TEST(Inline, LongSelectorsOnDeepTrees)
{
    auto document = CssTest::fragment("<div></div>");
    Dom::Node node(document.doc()->children);
    for (int depth = 1; depth < 400; ++depth) {
        Dom::Element child(node, "div");
        node = Dom::Node(child.node());
    }
    Dom::Element leaf(node, "p");

    std::string many;
    for (int i = 0; i < 20000; ++i) many += "div ";
    std::string enough;
    for (int i = 0; i < 300; ++i) enough += "div ";
    std::string nested;
    for (int i = 0; i < 300; ++i) nested += "* ";

    Sheet sheet;
    sheet.append(many + "p{a:1}" + enough + "p{b:2}" + nested + "span p{c:3}" + "span > " + enough + "p{d:4}");
    sheet.inlinize(document);
    Dom::Attribute style(leaf.node(), "style");
    ASSERT_NE(style.value(), nullptr);
    EXPECT_STREQ(style.value(), "b:2;");
}

} // namespace
