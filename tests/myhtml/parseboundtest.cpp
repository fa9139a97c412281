// The editor's tree runs the nesting scan before Gumbo reads a byte: markup
// the scan refuses builds nothing (and what Gumbo would end the process on
// never reaches it), every parse charges the request's budget, and a copy
// parsed from an edited text takes the verdict of the text it was edited
// from only while the edits cannot make it build another tree.

#include "html/nesting.h"
#include "myhtml/attribute.h"
#include "myhtml/document.h"
#include "myhtml/fragment.h"
#include "myhtml/record.h"
#include "support.h"
#include "toolbox/budget.h"
#include "toolbox/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Html::Nesting;
using Quillmere::MyHTML::Attribute;
using Quillmere::MyHTML::Container;
using Quillmere::MyHTML::Fragment;
using Quillmere::MyHTML::Node;
using Quillmere::Toolbox::Budget;

namespace {

std::string times(std::string const& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// The deepest element of the editor's tree, the fragment's root not counted.
size_t depth(Container& container)
{
    using Quillmere::MyHTML::Internal::Kind;
    auto const& state = container.tree().state();
    std::vector<size_t> levels(state.count, 0);
    size_t deepest = 0;
    for (size_t i = 1; i < state.count; ++i) {
        auto const& record = state.records[i];
        size_t const parent = record.parent == nullptr ? 0 : static_cast<size_t>(record.parent - state.records.get());
        levels[i] = levels[parent] + (record.kind == Kind::Element ? 1 : 0);
        deepest = std::max(deepest, levels[i]);
    }
    return deepest;
}

// What parsing `text` throws: the text of Nesting::Refused or
// Budget::Exceeded, "" when it builds a tree.
template <typename Parse>
std::string refusal(Parse const& parse)
{
    try {
        parse();
        return "";
    } catch (Nesting::Refused const& refused) {
        return refused.what();
    } catch (Budget::Exceeded const& exceeded) {
        return exceeded.what();
    }
}

std::string fragmentRefusal(std::string const& text)
{
    return refusal([&text] { Fragment const fragment(text); });
}

TEST(MyHtmlParseBound, TheTreeRefusesWhatTheScanRefuses)
{
    struct Case {
        char const* label;
        std::string html;
        std::string problem;
    };
    std::string reopening = "<p>";
    for (int i = 0; i < 999; ++i) reopening += "<b id=" + std::to_string(i) + ">";
    reopening += times("</p><p>x", 1001);
    std::vector<Case> const cases = {
        {"1001 divs", times("<div>", 1001), "nested too deeply: more than 1000 levels"},
        {"svg a closed 2000 times", "<svg>" + times("<a href=\"x\"/>", 2000), ""},
        {"svg a open 2000 times", "<svg>" + times("<a href=\"x\">", 2000), "nested too deeply: more than 1000 levels"},
        {"a million reopened", reopening, "reopens too many elements: more than 100000"},
        // Gumbo aborts the process on this one.
        {"svg parts in a table", "<table><svg><select><foreignObject><select><th>x",
         "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts"},
        {"1000 divs", times("<div>", 1000) + "deepest", ""},
    };
    for (Case const& test : cases) {
        EXPECT_EQ(fragmentRefusal(test.html), test.problem) << test.label;
        EXPECT_EQ(refusal([&test] { Quillmere::MyHTML::Document const whole(test.html); }), test.problem)
            << test.label;
    }
    Fragment deepest(cases.back().html);
    EXPECT_EQ(depth(deepest), 1000u);
    // A verdict of wider limits is the caller's choice, taken as it is.
    Nesting::Verdict const wide = Nesting::judge(cases[0].html, 2000, Nesting::maximumElements);
    Fragment wider(cases[0].html, wide);
    EXPECT_EQ(depth(wider), 1001u);
}

// The editor's tree is judged on what Gumbo builds of the text, not on
// what libxml2 would: a table as old editors wrote it, each cell opening a
// font it never closes, is five levels to Gumbo (table, its tbody, tr, td
// and font, which closes with its cell) and three levels a row to libxml2,
// which never reads it here.
TEST(MyHtmlParseBound, TheTreeIsJudgedOnWhatGumboBuilds)
{
    for (size_t rows : {340u, 5000u}) {
        std::string const html = "<table>" + times("<tr><td><font face=Arial>x", rows) + "</table>";
        Budget budget(Quillmere::Toolbox::Limits::standard());
        Budget::Scope const scope(&budget);
        EXPECT_EQ(fragmentRefusal(html), "") << rows;
        Fragment fragment(html);
        EXPECT_EQ(depth(fragment), 5u) << rows;
        EXPECT_EQ(fragment.tree().verdict().bounds().levels, 5u) << rows;
        EXPECT_EQ(refusal([&html] { Quillmere::MyHTML::Document const whole(html); }), "") << rows;
    }
}

TEST(MyHtmlParseBound, ParsesChargeTheRequestBudget)
{
    std::string hundred = "<p>";
    for (int i = 0; i < 10; ++i) hundred += "<b id=" + std::to_string(i) + ">";
    hundred += times("</p><p>x", 10);
    size_t const made = Nesting::measure(hundred).elements;
    ASSERT_EQ(made, 100u);
    Budget budget(Budget::Limits{.elements = 250});
    Budget::Scope const scope(&budget);
    EXPECT_EQ(fragmentRefusal(hundred), "");
    EXPECT_EQ(fragmentRefusal(hundred), "");
    std::string const problem = "Request budget: HTML reopens more than 250 elements";
    EXPECT_EQ(fragmentRefusal(hundred), problem);
    EXPECT_EQ(fragmentRefusal("x"), problem);
}

// A copy the tree builder makes of a formatting element copies its
// attributes too: one "b" of a thousand attributes reopened in a thousand
// paragraphs is a million attributes, though only a thousand elements are
// reopened. They count against the request's nodes before Gumbo builds any.
TEST(MyHtmlParseBound, CopiedAttributesCountAgainstTheBudget)
{
    std::string html = "<p><b";
    for (int i = 0; i < 1000; ++i) html += " a" + std::to_string(i);
    html += ">" + times("</p><p>x", 1000);
    Nesting::Verdict const verdict = Nesting::judge(html);
    ASSERT_TRUE(verdict.passed()) << verdict.problem();
    EXPECT_GT(verdict.bounds().nodes, 1000u * 1000u);
    Budget budget(Budget::Limits{.nodes = 1000000});
    Budget::Scope const scope(&budget);
    EXPECT_EQ(fragmentRefusal(html), "Request budget: HTML makes more than 1000000 nodes");
}

// An edit that writes a start tag anew builds the same tree from the new
// source when the element is one of HTML's whose attributes build nothing;
// anything else may build another tree, and is scanned again.
TEST(MyHtmlParseBound, AnEditedSourceKeepsItsVerdictWhileItBuildsTheSameTree)
{
    std::string const html = "<p><a href=\"x\">link</a><img src=\"y.png\"><!-- note --><b class=\"k\">b</b> "
                             "text<input type=\"hidden\"><svg><a href=\"z\"/></svg><span>s</span></p>";
    struct Case {
        char const* label;
        void (*edit)(Fragment&);
        bool keeps;
    };
    std::vector<Case> const cases = {
        {"untouched", [](Fragment&) {}, true},
        {"a link's address", [](Fragment& f) { Attribute(MyHtmlTest::nth(f, "a"), "href") = "https://x.example/"; },
         true},
        {"a picture's source", [](Fragment& f) { Attribute(MyHtmlTest::nth(f, "img"), "src") = "cid:1"; }, true},
        {"a comment", [](Fragment& f) { MyHtmlTest::nth(f, "_comment").setNodeValue("-- other -->"); }, true},
        {"a formatting element", [](Fragment& f) { Attribute(MyHtmlTest::nth(f, "b"), "class") = "other"; }, false},
        {"an input's type", [](Fragment& f) { Attribute(MyHtmlTest::nth(f, "input"), "type") = "text"; }, false},
        {"a link of svg", [](Fragment& f) { Attribute(MyHtmlTest::nth(f, "a", 1), "href") = "w"; }, false},
        {"a text", [](Fragment& f) { MyHtmlTest::nth(f, "-text").setNodeValue("other"); }, false},
        {"a node removed", [](Fragment& f) { MyHtmlTest::nth(f, "span").remove(); }, false},
        {"written whole", [](Fragment& f) { f.whole(true); }, false},
    };
    for (Case const& test : cases) {
        Fragment fragment(html);
        test.edit(fragment);
        std::string const source = fragment.source();
        std::optional<Nesting::Verdict> const kept = fragment.sourceVerdict(source);
        EXPECT_EQ(kept.has_value(), test.keeps) << test.label << ": " << source;
        if (!kept) continue;
        // The verdict kept is one on the edited text, which a parse of it
        // takes, and no parse of another text does.
        EXPECT_TRUE(kept->judges(source, Nesting::Reading::Utf8, Nesting::editor)) << test.label;
        Fragment const copy(source, *kept);
        EXPECT_EQ(copy.source(), source) << test.label;
        if (source != html) {
            EXPECT_THROW(Fragment(html, *kept), std::logic_error) << test.label;
        }
    }
    // The text the verdict is asked for must be the source as it is.
    Fragment edited(html);
    Attribute(MyHtmlTest::nth(edited, "a"), "href") = "y";
    EXPECT_THROW((void)edited.sourceVerdict(html + html), std::logic_error);
    // The link of svg closed by its own start tag opens when written anew:
    // 2000 of them nest 2000 deep. The copy of the edited text is scanned
    // again, and refused.
    Fragment closed("<svg>" + times("<a href=\"x\"/>", 2000));
    EXPECT_LE(depth(closed), 2u);
    for (size_t i = 0; i < 2000; ++i) Attribute(MyHtmlTest::nth(closed, "a", i), "href") = "y";
    ASSERT_FALSE(closed.sourceVerdict(closed.source()).has_value());
    EXPECT_EQ(fragmentRefusal(closed.source()), "nested too deeply: more than 1000 levels");
}

// The editor's parser takes only a verdict on its very text that followed
// it: one on another text, or one that followed libxml2 alone (which never
// looked for the markup Gumbo cannot build), is a fault of the caller.
TEST(MyHtmlParseBound, AVerdictOnAnythingElseIsRefused)
{
    std::string const html = "<table><svg><select><foreignObject><select><th>x";
    Nesting::Verdict const libxml2 = Nesting::judge(html, Nesting::maximum, Nesting::maximumElements,
                                                    Nesting::Reading::Utf8, std::numeric_limits<size_t>::max(),
                                                    Nesting::libxml2Fragment | Nesting::libxml2Document);
    ASSERT_TRUE(libxml2.passed());
    EXPECT_THROW(Fragment(html, libxml2), std::logic_error);
    Nesting::Verdict const other = Nesting::judge("<p>x</p>");
    EXPECT_THROW(Fragment(html, other), std::logic_error);
    // Scanned for every parser, it is refused for the markup.
    EXPECT_EQ(fragmentRefusal(html), Nesting::parserProblem());
}

// Gumbo works far more on some markup than its text and its nodes say: it
// compares every attribute of a tag with every one before it, every
// formatting element with each listed one of its tag attribute by
// attribute, every html start tag's attributes with all the root holds,
// it looks at every open element for each end tag that matches none, and
// it hands its tree builder every byte of text as a token of its own.
// The scan charges that work before Gumbo reads a byte, and a request's
// budget bounds it (more than a second of parsing each, most of them
// minutes, the texts below): they are refused with the budget's text,
// Gumbo never runs.
TEST(MyHtmlParseBound, TheWorkOfAParseIsChargedBeforeGumboRuns)
{
    auto const attributes = [](std::string const& name, size_t count, std::string const& value) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += " " + name + std::to_string(i) + value;
        return text;
    };
    std::string formatting;
    for (size_t i = 0; i < 490; ++i) formatting += "<b" + attributes("a", 505, "=1") + " z=" + std::to_string(i) + ">";
    std::string roots;
    for (size_t i = 0; i < 60000; ++i) roots += "<html a" + std::to_string(i) + ">";
    struct Case {
        char const* label;
        std::string html;
    };
    std::vector<Case> const cases = {
        {"240,000 attributes on one element", "<i" + attributes("a", 240000, "") + "></i>"},
        {"490 nested formatting elements of 506 attributes", formatting},
        {"60,000 html start tags", roots},
        {"3,900,000 end tags under 999 open elements", times("<span>", 999) + times("</x>", 3900000)},
        {"text under a formatting element 999 deep", times("<span>", 998) + "<b>" + std::string(8000000, 'x')},
        {"12,000,000 control characters", "<p>" + std::string(12000000, '\x7F')},
    };
    std::string const problem = "Request budget: HTML takes more than 1000000000 steps to parse";
    auto const standard = Quillmere::Toolbox::Limits::standard();
    for (Case const& test : cases) {
        // Within the other bounds: the nodes are not what refuses it.
        EXPECT_LT(std::max(Nesting::judge(test.html).bounds().nodes, test.html.size() / Nesting::bytesPerNode),
                  standard.nodes)
            << test.label;
        Budget budget(standard);
        Budget::Scope const scope(&budget);
        EXPECT_EQ(fragmentRefusal(test.html), problem) << test.label;
    }
    // Each is charged what its parse does, texts below the bound add up.
    Budget budget(Budget::Limits{.work = 3000000});
    Budget::Scope const scope(&budget);
    std::string const hundred = "<i" + attributes("a", 500, "") + ">";
    size_t const work = Nesting::judge(hundred).bounds().work;
    EXPECT_GT(work, 500u * 499 / 2 * 10);
    EXPECT_LT(work, 3000000u / 2);
    EXPECT_EQ(fragmentRefusal(hundred), "");
    EXPECT_EQ(fragmentRefusal(hundred), "");
    EXPECT_EQ(fragmentRefusal(hundred), "Request budget: HTML takes more than 3000000 steps to parse");
}

// The work charged is what Gumbo spends, within a factor of 3 either way
// (HtmlCost.EveryFamilyIsChargedNearItsCost holds every family of markup
// to that): it hands its tree builder every character of text as a token of
// its own, "</textare" in a textarea too, and reports every end tag that
// closes nothing, so such texts of 12 to 16 MB take it seconds and are
// refused; it reads character references far faster than the characters
// of text, so 14 MB of them (well under a second) are built.
TEST(MyHtmlParseBound, EachTextIsChargedNearWhatGumboSpends)
{
    std::string const problem = "Request budget: HTML takes more than 1000000000 steps to parse";
    struct Case {
        char const* label;
        std::string html;
        std::string problem;
    };
    std::vector<Case> const cases = {
        {"1,770,000 end tags of no textarea in one", "<textarea>" + times("</textare", 1770000), problem},
        {"3,050,000 end tags that close nothing", times("</x>", 3050000), problem},
        {"4,000,000 references", times("&lt;&gt;&amp;\"", 1000000), ""},
    };
    for (Case const& test : cases) {
        Budget budget(Quillmere::Toolbox::Limits::standard());
        Budget::Scope const scope(&budget);
        EXPECT_EQ(fragmentRefusal(test.html), test.problem) << test.label;
    }
}

// A copy Gumbo makes of a formatting element copies the names and values
// of its attributes: an "a" left open with an address of 100,000 bytes,
// reopened in 5000 paragraphs, is half a gigabyte of copies from a text of
// 120 KB and 10,000 nodes. The copied text counts as text does, a node for
// every 64 bytes.
TEST(MyHtmlParseBound, CopiesCountTheTextOfTheirAttributes)
{
    std::string const html = "<p><a href=" + std::string(100000, 'x') + ">1" + times("<p>2", 5000);
    Nesting::Verdict const verdict = Nesting::judge(html);
    EXPECT_GE(verdict.bounds().nodes, 5000u * 100000 / 64);
    Budget budget(Quillmere::Toolbox::Limits::standard());
    Budget::Scope const scope(&budget);
    EXPECT_EQ(fragmentRefusal(html), "Request budget: HTML makes more than 250000 nodes");
}

// An "a" left open is copied into each paragraph that follows, with its
// attributes: attributes added to it by an edit are built once for every
// copy, and the verdict carried to the edited text counts them so (never
// fewer nodes than Gumbo builds from it, nor than a fresh scan counts).
TEST(MyHtmlParseBound, AVerdictCarriedOverAnEditedLinkCountsItsCopies)
{
    for (size_t paragraphs : {2u, 49000u}) {
        Fragment fragment("<p><a href=x>1" + times("<p>2", paragraphs));
        Node link = MyHtmlTest::nth(fragment, "a");
        Attribute(link, "href") = "y";
        for (int i = 0; i < 10; ++i) Attribute(link, ("c" + std::to_string(i)).c_str()) = "z";
        std::string const source = fragment.source();
        std::optional<Nesting::Verdict> const kept = fragment.sourceVerdict(source);
        size_t constexpr none = std::numeric_limits<size_t>::max();
        Nesting::Verdict const fresh = Nesting::judge(source, none, none);
        if (kept.has_value()) {
            EXPECT_GE(kept->bounds().nodes, fresh.bounds().nodes) << paragraphs;
            EXPECT_GE(kept->bounds().work, fresh.bounds().work) << paragraphs;
        }
        Fragment copy(source, kept.has_value() ? *kept : fresh);
        size_t built = 0;
        auto const& state = copy.tree().state();
        for (size_t i = 1; i < state.count; ++i) built += 1 + state.records[i].attributeCount;
        EXPECT_GE(fresh.bounds().nodes, built) << paragraphs;
        if (kept.has_value()) {
            EXPECT_GE(kept->bounds().nodes, built) << paragraphs;
        }
    }
}

} // namespace
