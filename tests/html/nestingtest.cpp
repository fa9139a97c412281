// The nesting scan of raw HTML: the levels it counts for the ways markup
// opens and closes elements, worked out by hand from the tree-building rules
// of the parsers, its answer on hostile depths, and the bound on the
// elements the tree builder reopens.

#include "html/nesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quillmere::Html::Nesting;

size_t constexpr none = std::numeric_limits<size_t>::max();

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

// Levels counted by hand from the trees the parsers build (the HTML5
// fragment parse of the editor, libxml2's fragment and document parses
// without their own html, head and body), and checked once against them.
std::vector<Case> const cases = {
    {"Empty", "", 0},
    {"TextOnly", "a < b > c", 1}, // libxml2 wraps top-level text in a paragraph
    {"NestedDivs", times("<div>", 5), 5},
    {"ClosedDivs", times("<div></div>", 50), 1},
    {"UpperCaseNames", "<DIV><Div></dIV><div>", 2},
    {"FourLevelsPerTable", times("<table><tr><td>", 4), 16}, // table, tbody, tr, td
    {"TableWithBody", times("<table><tbody><tr><th>", 3), 12},
    {"UnclosedParagraphs", times("<p>a", 100), 1},
    {"UnclosedListItems", "<ul>" + times("<li>a", 100) + "</ul>", 2},
    {"UnclosedCells", "<table>" + times("<tr><td>a<td>b", 100) + "</table>", 4},
    {"VoidElements", times("<br><img src=x><hr><input><meta><link>", 20), 1},
    {"WbrNestsInLibxml2", times("x<wbr>", 20), 21},
    {"SelfClosingDivStillOpens", times("<div/>", 3), 3},
    {"SelfClosingInSvg", "<svg>" + times("<path/>", 10) + "</svg>", 2},
    {"HtmlInSvgStaysSvgInAFragment", "<svg><g>" + times("<div/>", 3), 3},
    {"ForeignObjectIsHtml", "<svg><foreignObject>" + times("<div/>", 3), 5},
    {"ScriptIsText", "<script>" + times("<div>", 10) + "</script><b>", 1},
    {"ScriptEndIgnoresCase", "<SCRIPT>" + times("<div>", 10) + "</ScRiPt ><b>", 1},
    {"UnclosedScriptHidesTheRest", "<script>" + times("<div>", 10), 1},
    {"TextareaIsTextToHtml5Only", "<textarea><div><div></textarea>", 3},
    {"CommentIsNothing", "<!--" + times("<div>", 10) + "-->", 0},
    {"EmptyComment", "<!--><div><!---><div>", 2},
    {"BangEndsAComment", "<!-- x --!><div><div>", 2},
    {"DeclarationIsNothing", "<!DOCTYPE html><?xml version=\"1.0\"?><div>", 1},
    {"CdataOutsideSvgEndsAtTheBracket", "<![CDATA[<div>" + times("<div>", 3), 4},
    {"CdataInSvgIsMarkupToLibxml2", "<svg><![CDATA[" + times("<div>", 3) + "]]>", 4},
    {"QuotedGreaterThan", "<div title='<div><div>' class=\"a>b\"><p>", 2},
    {"UnquotedValue", "<div title=a>b<i>", 2},
    {"TextEndsInTag", "<div><div title='x", 2},
    {"EndTagStopsAtTheCell", times("<div><table><tr><td></div>", 4), 20},
    {"TableEndCrossesTheCell", times("<div><table><tr><td></table></div>", 50), 5},
    {"EndTagWithoutStart", times("</div><div>", 3), 1},
    {"LinksDoNotNest", times("<a>x", 50), 1},
    {"BoldNests", times("<b>x", 5), 5},
    {"HeadingsNestInLibxml2", "<h1><h2><h3>", 3},
    {"FormsDoNotNest", times("<form>", 5), 1},
    {"SelectsNestInLibxml2", times("<select>", 4), 4},
    {"BodyAndHeadAreNoLevels", "<html><head><title>t</title></head><body><div>", 1},
    {"OptgroupsNestOutsideSelect", times("<optgroup>", 6), 6},
    {"RubyTextNestsWithoutRuby", times("<rt>", 4), 4},
    {"MisnestedEndTagKeepsTheBlock", times("<span><div></span>", 4), 8},
    {"AdoptionKeepsTheBlock", times("<b><div></b>", 4), 8},
    {"AnchorKeepsTheBlock", times("<a><div>", 4), 8},
    // "</b>" takes the first "i" off the list of formatting elements but
    // leaves it open under "b", which goes off the stack; "</i>" then moves
    // "dl" under that "i", three deep, and "t", "i", "i" and "b" go into it.
    {"AdoptionKeepsTheAncestorsOfWhatStays", "<b><i><d><i><t><dl></b></i><t><i><i><b>", 7},
    // The HTML5 parser matches an end tag in svg against the start tag's
    // name as written: an end tag with anything after its name (a blank,
    // "/", an attribute) closes nothing, and a start tag's name is cut at a
    // vertical tab that the tokenizer keeps in it.
    {"ForeignEndTagMatchesItsWrittenName", "<svg><g></g ><g></g/><g></g x><g\v></g\v>", 5},
    // ... and takes a tag's text to begin after the token before: a dropped
    // "</>" leaves it in front of the next tag, which then matches nothing.
    {"ForeignTagAfterADroppedEndTag", "<svg>" + times("</><g></g>", 3), 4},
    {"SvgScriptEndsLikeAnyOther", "<svg>" + times("<script></script/>", 3), 4},
    // libxml2 takes "<?" for a processing instruction (up to the next ">")
    // only when a letter of XML's follows; it reads UTF-8 up to the first
    // broken byte and the rest as Latin-1, where "\xD7" is no letter.
    {"InstructionNeedsALetter", times("<?\xC2\xA9<div>", 3), 3},
    {"InstructionAfterABrokenByte", "\xFF" + times("<?\xD7\x90<div>", 3), 3},
    // Stepping over a broken byte in a tag or declaration is an error that
    // makes libxml2 report no more text: no paragraph keeps "head" from
    // opening, and what follows the closed "html" goes under it, in a body.
    {"NoTextAfterSteppingOverABrokenByte", "<!DOCTYPE<\xFF>\xFF<head></html><p", 2},
    {"ByteOrderMarkAloneIsText", "\xEF\xBB\xBF", 1}, // libxml2 takes it off only a longer document
    {"DoctypeNameEndsAtANonLetter", times("<!DOCTYPE a\xC2\xA9 SYSTEM \">\" <h1>", 3), 3},
    {"ScriptEscapeHidesItsEnd", "<script><!--<script></script>" + times("<div>", 3) + "</script>--></script><i>", 4},
};

TEST(Nesting, CountsTheLevelsTheParsersBuild)
{
    for (Case const& test : cases) {
        EXPECT_EQ(Nesting::measure(test.html).levels, test.levels) << test.label;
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
    // Four levels each: table, the tbody implied, tr and td.
    EXPECT_FALSE(Nesting::exceeds(times("<table><tr><td>", 250)));
    EXPECT_TRUE(Nesting::exceeds(times("<table><tr><td>", 251)));
    EXPECT_EQ(Nesting::check(times("<div>", 1000)), "");
    EXPECT_EQ(Nesting::check(times("<div>", 1001)), "nested too deeply: more than 1000 levels");
}

// A verdict under given limits names the first check failed, in the order
// check() takes them, with the limit it passed; the figures are those of
// the scan.
TEST(Nesting, AVerdictNamesTheFirstLimitPassed)
{
    std::string reopened = "<p>";
    for (int i = 0; i < 20; ++i) reopened += "<b id=" + std::to_string(i) + ">";
    reopened += times("</p><p>x", 10); // 200 elements, 21 levels
    struct Judged {
        char const* label;
        std::string html;
        size_t levels;
        size_t elements;
        std::string problem;
    };
    std::vector<Judged> const cases = {
        {"within both", reopened, 21, 200, ""},
        {"too deep", reopened, 20, 200, "nested too deeply: more than 20 levels"},
        {"too many", reopened, 21, 199, "reopens too many elements: more than 199"},
        {"both: depth first", reopened, 20, 199, "nested too deeply: more than 20 levels"},
        {"the parser's markup first", "<table><svg><select><foreignObject><select><th>" + times("<div>", 50), 10, 0,
         Nesting::parserProblem()},
    };
    for (Judged const& test : cases) {
        Nesting::Verdict const verdict = Nesting::judge(test.html, test.levels, test.elements);
        EXPECT_EQ(verdict.problem(), test.problem) << test.label;
        EXPECT_EQ(verdict.passed(), test.problem.empty()) << test.label;
    }
    Nesting::Verdict const within = Nesting::judge(reopened);
    EXPECT_EQ(within.bounds().levels, 21u);
    EXPECT_EQ(within.bounds().elements, 200u);
    EXPECT_EQ(Nesting::check(reopened), within.problem());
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

// Markup that a parser nests ten thousand levels deep although no level of
// it is a plain unclosed element: elements that nest in themselves, end tags
// the parser ignores, repairs that keep the block open, and HTML tags that a
// fragment keeps inside "svg".
TEST(Nesting, RepairedMarkupIsAsDeepAsItsTree)
{
    std::vector<std::string> const deep = {
        times("<optgroup>", 10000),     times("<rb>", 10000),
        times("<rt>", 10000),           times("<rp>", 10000),
        times("<rtc>", 10000),          times("<span><div></span>", 10000),
        times("<b><div></b>", 10000),   times("<a><div>", 10000),
        times("<nobr><div>", 10000),    "<svg>" + times("<br>", 10000),
        "<svg>" + times("<p>", 10000), "<svg>" + times("<img>", 10000),
    };
    for (std::string const& html : deep) {
        EXPECT_TRUE(Nesting::exceeds(html)) << html.substr(0, 40);
        EXPECT_EQ(Nesting::check(html), Nesting::problem()) << html.substr(0, 40);
    }
}

// ASCII in a wider encoding: each byte padded with `before` and `after`
// zero bytes.
std::string widened(std::string const& ascii, int before, int after)
{
    std::string out;
    for (char c : ascii) out += std::string(static_cast<size_t>(before), '\0') + c + std::string(static_cast<size_t>(after), '\0');
    return out;
}

// The few characters needed, in EBCDIC (code page 37).
std::string ebcdic(std::string const& ascii)
{
    std::string out;
    for (char c : ascii) {
        switch (c) {
        case '<': out += '\x4C'; break;
        case '>': out += '\x6E'; break;
        case '?': out += '\x6F'; break;
        case 'i': out += '\x89'; break;
        case 'l': out += '\x93'; break;
        case 'm': out += '\x94'; break;
        case 'x': out += '\xA7'; break;
        default: ADD_FAILURE() << c;
        }
    }
    return out;
}

// libxml2 reads a whole document whose first bytes are the mark of another
// encoding (UTF-16 with or without its byte order mark, UCS-4, EBCDIC) in
// that encoding, whatever it was told; and any text in the encoding a meta
// element's charset names, when it meets one after it stepped over a broken
// byte in a tag. 300 "i" nested in each here.
TEST(Nesting, TextInOtherEncodings)
{
    std::string const nested = times("<i>", 300);
    std::vector<std::string> const texts = {
        "\xFF\xFE" + widened(nested, 0, 1),
        "\xFE\xFF" + widened(nested, 1, 0),
        widened("<?x?>" + nested, 0, 1),
        widened("<?x?>" + nested, 1, 0),
        widened("<" + nested, 3, 0),
        ebcdic("<?xml?>" + nested),
        "<div></x \xFF>\xE9<b title=\"http-equiv content charset=ibm037\">x</b>" + ebcdic(nested),
    };
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_GE(Nesting::measure(texts[i]).levels, 300u) << i;
}

// Elements made for no start tag of the text, counted by hand from the
// trees the parsers build.
TEST(Nesting, CountsTheElementsTheParsersMake)
{
    std::string const nul(1, '\0');
    struct Made {
        char const* label;
        std::string html;
        size_t elements;
    };
    std::vector<Made> const cases = {
        // libxml2 drops the characters XML does not allow (controls, U+FFFE,
        // lone surrogates): text of nothing else before a script opens no
        // body, so the script goes into an implied head and the text after
        // it makes the body and a paragraph (html, head, body and p).
        {"ControlIsNoText", "\x18<script></script>n", 4},
        {"ControlsAreNoText", "\x01\x1F<script></script>n", 4},
        {"NonCharacterIsNoText", "\xEF\xBF\xBE<script></script>n", 4},
        {"SurrogateIsNoText", "\xED\xA0\x80<script></script>n", 4},
        // A NUL is no white space to a column group: it ends the implied one,
        // and each "col" then gets its own.
        {"NulEndsTheColumnGroup", "<table><col>" + nul + "<col>" + nul + "<col>", 3},
        // "title" in svg is no special element to the editor's parser: the
        // unknown end tag closes the unknown "l" below it, and "b" and "i"
        // are reopened, "i" once more by "</i>" across the "div".
        {"SvgTitleStopsNoEndTag", "<l><b><i><svg><title></y>><div></i>", 3},
        // "isindex" makes a form, a rule, a label with an input and a
        // rule, and reopens nothing in it; the unknown end tag then closes
        // the unknown "p*" (all one tag to the parser), and the text after
        // it reopens the three "b" a second time.
        {"IsindexAndUnknownNames", "<p*><p><b><b><b><isindex><</r><", 11},
    };
    for (Made const& test : cases) EXPECT_EQ(Nesting::measure(test.html).elements, test.elements) << test.label;
}

// Where libxml2 switches to Latin-1 while it reads a processing
// instruction's target or a document type's name (or reads such a name
// beyond ASCII after the switch), whether it reads a name at all depends on
// how it buffers the converted text: the scan counts what any text of that
// length could make. 300 "div" nested behind each here.
TEST(Nesting, NamesReadWhileLibxml2ConvertsAreBoundedByLength)
{
    std::string const nested = times("<div>", 300);
    std::vector<std::string> const texts = {
        "<?a\xA9" + nested,                         // a broken byte in the name
        "<?o\xF2\xAA" "ath>" + nested,              // a broken sequence in the name
        "</x \xFF><?ab\xA9" + nested,                // stepped over in a tag before
        "\xFF<!DOCTYPE \xE9" "a SYSTEM \">\" " + nested, // beyond ASCII after the switch
    };
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_GE(Nesting::measure(texts[i]).levels, 300u) << i;
}

// Text in an integration point of svg or math inside a table waits in the
// editor's parser for the next token, and a comment then writes it out
// without reopening the formatting elements, which open later, in every
// paragraph instead. The scan does not follow that, so it cannot tell what
// the parser does with the rest (fuzzing found it aborting on markup after
// such text): such text is refused.
TEST(Nesting, TextOfAnIntegrationPointInATableIsRefused)
{
    for (std::string const html : {"<table><math><mi><p><b></p>=<!--c--><p>x<p>x<p>x",
                                   "<table><math><mi>=<select><mi><select><thead>",
                                   "<table><svg><desc>x</desc></svg>"}) {
        EXPECT_TRUE(Nesting::measure(html).breaksParser) << html;
    }
    // In a cell, or white space only, it is read as usual.
    for (std::string const html : {"<table><tr><td><svg><desc>x</desc></svg>", "<table><svg><desc> </desc></svg>"}) {
        EXPECT_FALSE(Nesting::measure(html).breaksParser) << html;
    }
}

// The editor's parser (Gumbo) picks its mode by the tag alone: an element
// of svg or math named "th", "select" or "head" puts it in a mode whose
// rules take that element for HTML's, and its own checks then abort the
// process. Such markup never reaches it.
TEST(Nesting, MarkupThatBreaksTheParserIsRefused)
{
    std::string const problem =
        "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts";
    EXPECT_EQ(Nesting::parserProblem(), problem);
    std::vector<std::string> const breaking = {
        // What made it abort.
        "<table><svg><select><foreignObject><select><th>",
        "<table><svg><select><foreignObject><select></select><th>",
        "<table><tr><td><svg><select><foreignObject><select></td>",
        "<table><math><select><annotation-xml encoding=text/html><select><caption>",
        "<table><svg><th><foreignObject><select></select><div></table>",
        "<svg><html><foreignObject><select></select><div>x</body>y",
        // Any mode picked by such an element.
        "<svg><head><foreignObject><select></select>",
        "<svg><frameset><foreignObject><select></select>",
        "<svg><template><foreignObject><select></select>",
        "<table><svg><tbody><foreignObject><select></select>",
    };
    for (std::string const& html : breaking) {
        EXPECT_TRUE(Nesting::measure(html).breaksParser) << html;
        EXPECT_EQ(Nesting::check(html), problem) << html;
    }
    // Elements of these names that pick no mode, an HTML "select" below
    // one, an end tag out of table scope, or svg's own "body": read as usual.
    std::vector<std::string> const fine = {
        "<svg><th><select></select></svg>",
        "<select><table><svg><select><foreignObject><option></svg>",
        "<table><svg><select><foreignObject><select></th>",
        "<table><svg><select></svg><th>",
        "<svg><body><foreignObject><select></select><div>",
    };
    for (std::string const& html : fine) {
        EXPECT_FALSE(Nesting::measure(html).breaksParser) << html;
        EXPECT_EQ(Nesting::check(html), "") << html;
    }
}

// What the tree builder closes by itself does not pile up.
TEST(Nesting, SloppyListsStayShallow)
{
    std::vector<std::string> const shallow = {
        times("<p>x", 100000),
        "<ul>" + times("<li>x", 100000),
        "<table>" + times("<tr><td>x", 100000),
        "<table><tr>" + times("<td>x", 100000),
        "<select>" + times("<option>x", 100000),
        "<dl>" + times("<dt>x<dd>y", 50000),
        times("<p><font face=x>text</font></p>", 20000),
    };
    for (std::string const& html : shallow) {
        Nesting::Bounds const bounds = Nesting::measure(html);
        EXPECT_LE(bounds.levels, 4u) << html.substr(0, 40);
        EXPECT_LE(bounds.elements, 3u) << html.substr(0, 40);
        EXPECT_EQ(Nesting::check(html), "") << html.substr(0, 40);
    }
}

// Formatting elements left open are reopened in every paragraph: distinct
// ones (no three alike, which the tree builder would keep only three of)
// cost one element each per paragraph.
TEST(Nesting, ReopenedElementsAreBounded)
{
    EXPECT_EQ(Nesting::maximumElements, 100000u);
    EXPECT_EQ(Nesting::elementsProblem(), "reopens too many elements: more than 100000");
    auto reopening = [](int formatting, int paragraphs) {
        std::string html = "<p>";
        for (int i = 0; i < formatting; ++i) html += "<b id=" + std::to_string(i) + ">";
        return html + times("</p><p>x", paragraphs);
    };
    // 999 reopened in each of 10,000 paragraphs.
    EXPECT_EQ(Nesting::check(reopening(999, 10000)), "reopens too many elements: more than 100000");
    // 100 in each of 100: 10,000 and fine.
    Nesting::Bounds const fine = Nesting::measure(reopening(100, 100));
    EXPECT_EQ(fine.elements, 100u * 100u);
    EXPECT_EQ(Nesting::check(reopening(100, 100)), "");
    // Alike elements are kept three times at most.
    Nesting::Bounds const alike = Nesting::measure("<p>" + times("<b>", 50) + times("</p><p>x", 100));
    EXPECT_LE(alike.elements, 3u * 100u + 1u);
    // Depth is reported first when both bounds are passed.
    EXPECT_EQ(Nesting::check(reopening(1001, 1000)), Nesting::problem());
}

// The nodes are those of the parser that builds the most, counted by hand
// from the trees: the editor's (Gumbo's fragment parse) or libxml2's whole
// document, which adds html and body around content, and a paragraph around
// text at the top.
TEST(Nesting, CountsTheNodesOfTheBusiestParser)
{
    struct Case {
        char const* label;
        std::string html;
        size_t nodes;
    };
    std::vector<Case> const cases = {
        {"Empty", "", 0},
        {"EmptyElements", times("<i></i>", 1000), 2 + 1000},
        {"ElementsWithText", times("<b>x</b>", 1000), 2 + 2 * 1000},
        {"Attributes", times("<p class=a id=b>x</p>", 10), 2 + 4 * 10},
        // Texts joined across references; comments between them.
        {"TextAndComments", "a&amp;b<!--c-->d", 2 + 4},
        // A copy of "b" and its attribute in every paragraph but the first.
        {"ReopenedCopies", "<p><b id=1>" + times("</p><p>x", 10), 3 + 4 * 10},
    };
    for (Case const& test : cases) EXPECT_EQ(Nesting::measure(test.html).nodes, test.nodes) << test.label;
    // Stopped at a bound on the nodes, the scan reads no further: the divs
    // beyond it are not seen.
    Nesting::Verdict const stopped = Nesting::judge(times("<i></i>", 1000) + times("<div>", 2000), Nesting::maximum,
                                                    Nesting::maximumElements, Nesting::Reading::Utf8, 500);
    EXPECT_EQ(stopped.problem(), "makes too many nodes: more than 500");
    EXPECT_EQ(stopped.bounds().levels, 1u);
}

// A scan given limits its text stays within answers as one given none: a
// tag of more attributes than nodes are left is read in bounded memory, but
// only a start tag that builds them may end the scan there.
TEST(Nesting, LimitsTheTextStaysWithinChangeNoFigure)
{
    std::string const many = times(" a", 200) + times(" b", 100);
    std::string const distinct = [] {
        std::string out;
        for (int i = 0; i < 300; ++i) out += " a" + std::to_string(i);
        return out;
    }();
    std::vector<std::string> const texts = {
        // End tags' attributes are no nodes: the markup after them counts.
        "<p>x</p" + many + "><div><div>" + times("<i>y</i>", 50),
        "<p>x</p" + distinct + "><div><div>" + times("<i>y</i>", 50),
        // A start tag the text ends inside is dropped with its attributes.
        "<p><b id=1>x</p><p>y<b" + many,
        "<p><b id=1>x</p><p>y<b" + distinct + " c=\"d",
        "<svg><p>x</p><b" + distinct,
    };
    for (Nesting::Parsers const parsers : {Nesting::editor, Nesting::libxml2Document, Nesting::libxml2Fragment}) {
        for (std::string const& text : texts) {
            Nesting::Bounds const free = Nesting::measure(text, none, none, Nesting::Reading::Utf8, none, parsers);
            ASSERT_FALSE(free.breaksParser) << text;
            Nesting::Bounds const held = Nesting::measure(text, free.levels, free.elements, Nesting::Reading::Utf8,
                                                          free.nodes, parsers, free.work);
            std::string const label = text.substr(0, 40) + " (parsers " + std::to_string(parsers) + ")";
            EXPECT_EQ(held.levels, free.levels) << label;
            EXPECT_EQ(held.elements, free.elements) << label;
            EXPECT_EQ(held.nodes, free.nodes) << label;
            EXPECT_EQ(held.work, free.work) << label;
        }
    }
}

} // namespace

namespace {

// A verdict names what it judged: the text, the reading and the parsers
// followed, and holds for nothing else.
TEST(Nesting, AVerdictHoldsOnlyForWhatItJudged)
{
    std::string const html = "<div><p class=\"a\">text</p></div>";
    Nesting::Verdict const fragment = Nesting::judge(html, Nesting::maximum, Nesting::maximumElements,
                                                     Nesting::Reading::Utf8, none, Nesting::libxml2Fragment);
    EXPECT_TRUE(fragment.judges(html, Nesting::Reading::Utf8, Nesting::libxml2Fragment));
    std::string sameLength = html;
    sameLength[15] = 'b';
    struct Case {
        char const* label;
        std::string text;
        Nesting::Reading reading;
        Nesting::Parsers parsers;
    };
    std::vector<Case> const others = {
        {"another text of the same length", sameLength, Nesting::Reading::Utf8, Nesting::libxml2Fragment},
        {"a longer text", html + " ", Nesting::Reading::Utf8, Nesting::libxml2Fragment},
        {"a prefix", html.substr(0, 10), Nesting::Reading::Utf8, Nesting::libxml2Fragment},
        {"another reading", html, Nesting::Reading::Undeclared, Nesting::libxml2Fragment},
        {"the whole document's parser", html, Nesting::Reading::Utf8, Nesting::libxml2Document},
        {"the editor's parser", html, Nesting::Reading::Utf8, Nesting::editor},
        {"more parsers", html, Nesting::Reading::Utf8, Nesting::allParsers},
    };
    for (Case const& other : others) {
        EXPECT_FALSE(fragment.judges(other.text, other.reading, other.parsers)) << other.label;
        EXPECT_THROW(Nesting::admit(other.text, &fragment, other.reading, other.parsers, 0), std::logic_error)
            << other.label;
    }
    // A verdict for every parser holds for each of them.
    Nesting::Verdict const all = Nesting::judge(html);
    for (Nesting::Parsers parser : {Nesting::editor, Nesting::libxml2Fragment, Nesting::libxml2Document})
        EXPECT_NO_THROW(Nesting::admit(html, &all, Nesting::Reading::Utf8, parser, 0)) << parser;
}

// A scan follows the parsers asked for and no other: markup deep only to
// libxml2 is shallow to the editor's parser, and markup that breaks the
// editor's parser is refused only where that parser is followed.
TEST(Nesting, AScanFollowsTheParsersAsked)
{
    struct Case {
        char const* label;
        std::string html;
        Nesting::Parsers parsers;
        size_t levels;
        bool breaksParser;
    };
    std::string const headings = times("<h1>", 5);
    std::string const breaking = "<table><svg><select><foreignObject><select><th>x";
    std::vector<Case> const cases = {
        {"headings to the editor", headings, Nesting::editor, 1, false},
        {"headings to a libxml2 fragment", headings, Nesting::libxml2Fragment, 5, false},
        {"headings to a libxml2 document", headings, Nesting::libxml2Document, 5, false},
        {"headings to all", headings, Nesting::allParsers, 5, false},
        {"breaking markup to the editor", breaking, Nesting::editor, 0, true},
        {"breaking markup to libxml2", breaking, Nesting::libxml2Fragment | Nesting::libxml2Document, 0, false},
    };
    for (Case const& test : cases) {
        Nesting::Bounds const bounds = Nesting::measure(test.html, none, none, Nesting::Reading::Utf8, none,
                                                        test.parsers);
        if (test.levels != 0) {
            EXPECT_EQ(bounds.levels, test.levels) << test.label;
        }
        EXPECT_EQ(bounds.breaksParser, test.breaksParser) << test.label;
    }
}

// An edit carries the verdict of the text it edits only where it provably
// builds the same trees: a start tag written anew with other attributes or
// a comment with another text. The carried verdict is on the edited text,
// and counts the attributes added as nodes.
TEST(Nesting, AVerdictIsCarriedOnlyOverEditsThatBuildTheSameTrees)
{
    std::string const html = "<p><a href=\"x\">link</a><b class=\"k\">b</b><!-- note --><div>d</div></p>";
    auto const at = [&html](std::string_view piece) { return html.find(piece); };
    struct Case {
        char const* label;
        std::string_view before; // the piece of html rewritten
        std::string after;
        Nesting::Parsers parsers;
        bool carried;
        size_t added; // attributes added
    };
    std::vector<Case> const cases = {
        {"a link's address", "<a href=\"x\">", "<a href=\"https://x.example/\">", Nesting::allParsers, true, 0},
        {"an attribute added", "<a href=\"x\">", "<a href=\"x\" title='t'>", Nesting::allParsers, true, 1},
        {"upper case", "<a href=\"x\">", "<A HREF=\"y\">", Nesting::allParsers, true, 0},
        {"a comment's text", "<!-- note -->", "<!-- other -->", Nesting::allParsers, true, 0},
        {"a formatting element to libxml2", "<b class=\"k\">", "<b class=\"j\">", Nesting::libxml2Fragment, true, 0},
        {"a formatting element to the editor", "<b class=\"k\">", "<b class=\"j\">", Nesting::editor, false, 0},
        {"another element", "<div>", "<span>", Nesting::allParsers, false, 0},
        {"closed by its start tag", "<div>", "<div/>", Nesting::libxml2Fragment, false, 0},
        {"a comment made a tag", "<!-- note -->", "<i>", Nesting::allParsers, false, 0},
        {"a tag made a comment", "<div>", "<!-- -->", Nesting::allParsers, false, 0},
        // Both tokenizers read "/" into an unquoted value, and the rest of
        // its bytes but blanks and ">" (which the rule does not take).
        {"an unquoted value", "<a href=\"x\">", "<a href=x/y/>", Nesting::allParsers, true, 0},
        {"an unquoted value before the end", "<div>", "<div a=1/>", Nesting::libxml2Fragment, true, 1},
        {"a quote in an unquoted value", "<a href=\"x\">", "<a href=x'y>", Nesting::allParsers, false, 0},
        {"a quote left open", "<a href=\"x\">", "<a href=\"x>", Nesting::allParsers, false, 0},
        {"a comment's end", "<!-- note -->", "<!-- a --> b -->", Nesting::allParsers, false, 0},
        {"a NUL", "<a href=\"x\">", std::string("<a href=\"\0\">", 12), Nesting::allParsers, false, 0},
        {"a broken byte to libxml2", "<a href=\"x\">", "<a href=\"\xFF\">", Nesting::libxml2Fragment, false, 0},
    };
    for (Case const& test : cases) {
        Nesting::Verdict const judged = Nesting::judge(html, Nesting::maximum, Nesting::maximumElements,
                                                       Nesting::Reading::Utf8, none, test.parsers);
        size_t const begin = at(test.before);
        ASSERT_NE(begin, std::string::npos) << test.label;
        std::string edited = html;
        edited.replace(begin, test.before.size(), test.after);
        Nesting::Rewrite const rewrite{begin, begin + test.before.size(), test.after};
        std::optional<Nesting::Verdict> const carried =
            Nesting::carry(judged, html, edited, std::span(&rewrite, 1), test.parsers);
        ASSERT_EQ(carried.has_value(), test.carried) << test.label;
        if (!carried) continue;
        EXPECT_TRUE(carried->judges(edited, Nesting::Reading::Utf8, test.parsers)) << test.label;
        EXPECT_FALSE(carried->judges(html, Nesting::Reading::Utf8, test.parsers)) << test.label;
        EXPECT_EQ(carried->bounds().nodes, judged.bounds().nodes + test.added) << test.label;
        // What a scan of the edited text finds, the carried verdict holds.
        Nesting::Bounds const scanned = Nesting::measure(edited, none, none, Nesting::Reading::Utf8, none,
                                                         test.parsers);
        EXPECT_EQ(carried->bounds().levels, scanned.levels) << test.label;
        EXPECT_EQ(carried->bounds().elements, scanned.elements) << test.label;
        EXPECT_EQ(carried->bounds().nodes, scanned.nodes) << test.label;
    }
    // A verdict on another text, or an edited text that is not the one the
    // rewrites describe, is a fault of the caller.
    Nesting::Verdict const judged = Nesting::judge(html);
    std::string const other = "<p>other</p>";
    Nesting::Rewrite const rewrite{at("<div>"), at("<div>") + 5, "<div id=\"d\">"};
    std::string edited = html;
    edited.replace(rewrite.begin, 5, rewrite.text);
    EXPECT_THROW(Nesting::carry(Nesting::judge(other), html, edited, std::span(&rewrite, 1), Nesting::allParsers),
                 std::logic_error);
    EXPECT_THROW(Nesting::carry(judged, html, html, std::span(&rewrite, 1), Nesting::allParsers), std::logic_error);
    EXPECT_THROW(Nesting::carry(judged, html, edited + "x", std::span(&rewrite, 1), Nesting::allParsers),
                 std::logic_error);
    Nesting::Verdict const fragmentOnly = Nesting::judge(html, Nesting::maximum, Nesting::maximumElements,
                                                         Nesting::Reading::Utf8, none, Nesting::libxml2Fragment);
    EXPECT_THROW(Nesting::carry(fragmentOnly, html, edited, std::span(&rewrite, 1), Nesting::editor),
                 std::logic_error);
    EXPECT_TRUE(Nesting::carry(judged, html, edited, std::span(&rewrite, 1), Nesting::allParsers).has_value());
}

// libxml2 left to pick the encoding looks for a charset in every meta tag,
// which ends at the first ">" outside quotes: a "<meta" inside another's
// quotes is a tag of its own. Read once for each, 100,000 unclosed quotes
// in meta tags are hundreds of gigabytes; read as they are, a megabyte.
TEST(Nesting, MetaTagsInsideQuotesAreReadOnce)
{
    std::string const metas = times("<meta \"", 100000) + times("<div>", 10);
    auto const started = std::chrono::steady_clock::now();
    Nesting::Bounds const bounds = Nesting::measure(metas, none, none, Nesting::Reading::Undeclared);
    // Minutes when read once for every meta before; well under a second now.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(bounds.levels, Nesting::measure(metas).levels);
    // What a meta tag holds is still read: a charset in one of them, or a
    // reference, may switch the encoding (the scan then takes the text for
    // lost); a charset libxml2 reads as ASCII does not.
    struct Case {
        char const* tail;
        bool switches;
    };
    for (Case const test : {Case{"<meta charset>", true}, Case{"<meta content=\"&#99;harset=utf-16\">", true},
                            Case{"<meta charset=utf-8>", false}}) {
        std::string const text = times("<meta \"", 1000) + ">" + test.tail + times("<div>", 10);
        EXPECT_EQ(Nesting::measure(text, none, none, Nesting::Reading::Undeclared).levels !=
                      Nesting::measure(text).levels,
                  test.switches)
            << test.tail;
    }
}

} // namespace
