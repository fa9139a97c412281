// The nesting scan follows the parsers of Debian 12 (Gumbo 0.10.1, libxml2
// 2.9.14), and its bound holds only as long as the parsers the build links
// and loads build what it follows. Here the parsers themselves read markup
// whose trees were counted by hand for the scan: the deepest tree any of
// them builds must be exactly as deep as counted (a change in either
// direction means a parser of another version, which the scan must be
// checked against), no tree may hold more elements than the text's start
// tags and the elements the scan counts beyond them, and none more nodes
// (elements, attributes, texts, comments) than the scan counts.

#include "html/document.h"
#include "html/nesting.h"
#include "myhtml/fragment.h"
#include "myhtml/record.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Html::Nesting;

namespace {

std::string times(std::string const& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

struct Figures {
    size_t depth = 0;
    size_t elements = 0;
    size_t nodes = 0;
};

// The editor's tree (Gumbo's, the text as the content of a div), its root
// not counted.
Figures gumbo(std::string const& text, Nesting::Verdict const& verdict)
{
    using Quillmere::MyHTML::Internal::Kind;
    Quillmere::MyHTML::Fragment fragment(text, verdict);
    auto const& state = fragment.tree().state();
    std::vector<size_t> levels(state.count, 0);
    Figures figures;
    for (size_t i = 1; i < state.count; ++i) {
        auto const& record = state.records[i];
        size_t const parent = record.parent == nullptr ? 0 : static_cast<size_t>(record.parent - state.records.get());
        levels[i] = levels[parent] + (record.kind == Kind::Element ? 1 : 0);
        ++figures.nodes;
        if (record.kind != Kind::Element) continue;
        figures.nodes += record.attributeCount;
        ++figures.elements;
        figures.depth = std::max(figures.depth, levels[i]);
    }
    return figures;
}

// libxml2's tree, as a fragment or a whole document. An html, head or body
// element at the top or right below it is no level to the scan (html, head
// and body at the bottom of libxml2's stack of names, which the tree keeps
// one level down once a document was closed and goes on).
Figures libxml2(std::string const& text, bool full, Nesting::Verdict const& verdict)
{
    Quillmere::Html::Dom::Document document(text.data(), text.size(), "utf-8", full, verdict);
    Figures figures;
    struct Pending {
        xmlNode* node;
        size_t plain; // elements above it
        size_t levels;
    };
    std::vector<Pending> pending;
    for (xmlNode* child = document.doc()->children; child != nullptr; child = child->next)
        pending.push_back({child, 0, 0});
    while (!pending.empty()) {
        Pending const at = pending.back();
        pending.pop_back();
        ++figures.nodes;
        if (at.node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr const* attribute = at.node->properties; attribute != nullptr; attribute = attribute->next)
            ++figures.nodes;
        ++figures.elements;
        std::string const name = reinterpret_cast<char const*>(at.node->name);
        bool const skeleton = at.plain < 2 && (name == "html" || name == "head" || name == "body");
        size_t const levels = at.levels + (skeleton ? 0 : 1);
        figures.depth = std::max(figures.depth, levels);
        for (xmlNode* child = at.node->children; child != nullptr; child = child->next)
            pending.push_back({child, at.plain + 1, levels});
    }
    return figures;
}

// "<" and an ASCII letter: the most start tags a text can have.
size_t startTags(std::string const& text)
{
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char const c = text[i + 1];
        if (text[i] == '<' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ++count;
    }
    return count;
}

struct Case {
    char const* label;
    std::string html;
    size_t levels; // the deepest level any parser builds, counted by hand
};

// Markup whose handling differs between the parsers, or between versions of
// one: what each closes by itself, tables, foreign content, the formatting
// elements and their repairs, declarations, raw text, encodings.
std::vector<Case> const cases = {
    {"NestedDivs", times("<div>", 5), 5},
    {"FourLevelsPerTable", times("<table><tr><td>", 4), 16},
    {"UnclosedParagraphs", times("<p>a", 100), 1},
    {"UnclosedListItems", "<ul>" + times("<li>a", 100) + "</ul>", 2},
    {"UnclosedCells", "<table>" + times("<tr><td>a<td>b", 100) + "</table>", 4},
    {"WbrNestsInLibxml2", times("x<wbr>", 20), 21},
    {"SelfClosingDivStillOpens", times("<div/>", 3), 3},
    {"SelfClosingInSvg", "<svg>" + times("<path/>", 10) + "</svg>", 2},
    {"HtmlInSvgStaysSvgInAFragment", "<svg><g>" + times("<div/>", 3), 3},
    {"ForeignObjectIsHtml", "<svg><foreignObject>" + times("<div/>", 3), 5},
    {"ScriptEscapeHidesItsEnd", "<script><!--<script></script>" + times("<div>", 3) + "</script>--></script><i>", 4},
    {"TextareaIsTextToHtml5Only", "<textarea><div><div></textarea>", 3},
    {"CdataInSvgIsMarkupToLibxml2", "<svg><![CDATA[" + times("<div>", 3) + "]]>", 4},
    {"EndTagStopsAtTheCell", times("<div><table><tr><td></div>", 4), 20},
    {"TableEndCrossesTheCell", times("<div><table><tr><td></table></div>", 50), 5},
    {"LinksDoNotNest", times("<a>x", 50), 1},
    {"BoldNests", times("<b>x", 5), 5},
    {"HeadingsNestInLibxml2", "<h1><h2><h3>", 3},
    {"SelectsNestInLibxml2", times("<select>", 4), 4},
    {"BodyAndHeadAreNoLevels", "<html><head><title>t</title></head><body><div>", 1},
    {"OptgroupsNestOutsideSelect", times("<optgroup>", 6), 6},
    {"RubyTextNestsWithoutRuby", times("<rt>", 4), 4},
    {"AdoptionKeepsTheBlock", times("<b><div></b>", 4), 8},
    {"AnchorKeepsTheBlock", times("<a><div>", 4), 8},
    {"AdoptionKeepsTheAncestorsOfWhatStays", "<b><i><d><i><t><dl></b></i><t><i><i><b>", 7},
    {"ForeignEndTagMatchesItsWrittenName", "<svg><g></g ><g></g/><g></g x><g\v></g\v>", 5},
    {"ForeignTagAfterADroppedEndTag", "<svg>" + times("</><g></g>", 3), 4},
    {"InstructionNeedsALetter", times("<?\xC2\xA9<div>", 3), 3},
    {"InstructionAfterABrokenByte", "\xFF" + times("<?\xD7\x90<div>", 3), 3},
    {"NoTextAfterSteppingOverABrokenByte", "<!DOCTYPE<\xFF>\xFF<head></html><p", 2},
    {"DoctypeNameEndsAtANonLetter", times("<!DOCTYPE a\xC2\xA9 SYSTEM \">\" <h1>", 3), 3},
    {"ReopenedInEveryParagraph", "<p><b id=1><i id=2>" + times("</p><p>x", 20), 3},
    // Each copy of a formatting element copies its attributes.
    {"ReopenedWithTheirAttributes", "<p><b a b c d e>" + times("</p><p>x", 10), 2},
    {"CopiedWithTheirAttributes", "<b k=1 l=2 m=3><div>x</b>y", 2},
    // The white space before the text stays in the column group, the rest
    // goes before the table: one text becomes two.
    {"ColumnGroupKeepsTheLeadingSpace", times("<table><colgroup> x</table>", 3), 2},
    {"CommentsReferencesAndInstructions", "a&amp;b<!--c-->d&lt;e<?pi x?>f<!x>g</ x>h&#1;&#x41;", 1},
    {"IsindexMakesAFormOfItsOwn", "<isindex prompt=p action=a x=1>", 3},
};

TEST(Nesting, FollowsTheParsers)
{
    ASSERT_TRUE(Quillmere::XML::available());
    size_t constexpr none = std::numeric_limits<size_t>::max();
    for (Case const& test : cases) {
        Nesting::Verdict const verdict = Nesting::judge(test.html, none, none);
        ASSERT_FALSE(verdict.bounds().breaksParser) << test.label;
        ASSERT_EQ(verdict.bounds().levels, test.levels) << test.label;
        std::vector<std::pair<char const*, Figures>> const built = {
            {"Gumbo", gumbo(test.html, verdict)},
            {"libxml2 fragment", libxml2(test.html, false, verdict)},
            {"libxml2 document", libxml2(test.html, true, verdict)},
        };
        size_t deepest = 0;
        for (auto const& [parser, figures] : built) {
            deepest = std::max(deepest, figures.depth);
            EXPECT_LE(figures.depth, verdict.bounds().levels) << test.label << " " << parser;
            EXPECT_LE(figures.elements, startTags(test.html) + verdict.bounds().elements)
                << test.label << " " << parser;
            EXPECT_LE(figures.nodes, verdict.bounds().nodes) << test.label << " " << parser;
        }
        EXPECT_EQ(deepest, test.levels) << test.label;
    }
}

} // namespace
