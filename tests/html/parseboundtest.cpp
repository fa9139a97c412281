// The DOM's parse entry runs the nesting scan itself: no caller can build a
// tree of markup the scan refuses, a verdict a caller has already is taken
// instead of a second scan, the elements and the nodes every parse makes
// count against the request's budget, no HTML is read past the request's
// deadline, and the scan reads the bytes in the encoding libxml2 is told to
// read them in.

#include "html/document.h"
#include "html/nesting.h"
#include "toolbox/budget.h"
#include "toolbox/limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Quillmere::Html::Nesting;
using Quillmere::Html::Dom::Document;
using Quillmere::Toolbox::Budget;

namespace {

std::string times(std::string const& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// `formatting` distinct formatting elements left open in a paragraph and
// reopened in each of `paragraphs` more: that many times that many elements.
std::string reopening(int formatting, int paragraphs)
{
    std::string html = "<p>";
    for (int i = 0; i < formatting; ++i) html += "<b id=" + std::to_string(i) + ">";
    return html + times("</p><p>x", static_cast<size_t>(paragraphs));
}

// What the parse of `text` throws: the text of Nesting::Refused or
// Budget::Exceeded, "" when it builds a tree. Scanned for `parsers` too: by
// default every parser, as the service has all HTML scanned; with none, as
// a library parse scans for its own mode alone.
std::string refusal(std::string const& text, char const* encoding, bool full,
                    Nesting::Parsers parsers = Nesting::allParsers)
{
    try {
        Document const document(text.data(), text.size(), encoding, full, parsers);
        return document.doc() != nullptr ? "" : "no tree";
    } catch (Nesting::Refused const& refused) {
        return refused.what();
    } catch (Budget::Exceeded const& exceeded) {
        return exceeded.what();
    }
}

// The deepest element of the tree of `document`, the document's own html,
// head and body at the bottom not counted.
size_t depth(Document const& document)
{
    size_t deepest = 0;
    std::vector<std::pair<xmlNode*, size_t>> pending;
    for (xmlNode* child = document.doc()->children; child != nullptr; child = child->next)
        pending.emplace_back(child, 0);
    while (!pending.empty()) {
        auto const [node, above] = pending.back();
        pending.pop_back();
        if (node->type != XML_ELEMENT_NODE) continue;
        std::string const name = reinterpret_cast<char const*>(node->name);
        bool const skeleton = above == 0 && (name == "html" || name == "head" || name == "body");
        size_t const level = skeleton ? 0 : above + 1;
        deepest = std::max(deepest, level);
        for (xmlNode* child = node->children; child != nullptr; child = child->next)
            pending.emplace_back(child, level);
    }
    return deepest;
}

// The nodes of `node`, its siblings after it and all below them: elements,
// attributes, texts, comments.
size_t count(xmlNode const* node)
{
    size_t nodes = 0;
    for (; node != nullptr; node = node->next) {
        ++nodes;
        for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next) ++nodes;
        nodes += count(node->children);
    }
    return nodes;
}

// Whatever parses it, fragment or whole document, markup the scan refuses
// builds no tree and throws the scan's problem (the text callers show
// after "HTML: "); markup at the limits builds with every level. The
// editor's HTML5 trees may nest 1000 levels, libxml2's as deep as their
// nodes let them.
TEST(ParseBound, TheDocumentRefusesWhatTheScanRefuses)
{
    struct Case {
        char const* label;
        std::string html;
        std::string problem;
        bool editors; // a problem of the editor's parser alone
    };
    std::vector<Case> const cases = {
        {"1001 divs", times("<div>", 1001), "nested too deeply: more than 1000 levels", true},
        {"10000 tables", times("<table><tr><td>", 10000), "nested too deeply: more than 1000 levels", true},
        {"a million reopened", reopening(999, 1001), "reopens too many elements: more than 100000", true},
        {"svg parts in a table", "<table><svg><select><foreignObject><select><th>x",
         "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts",
         true},
        {"1000 divs", times("<div>", 1000) + "deepest", "", false},
        {"100 reopened 1000 times", reopening(100, 1000), "", false},
    };
    for (Case const& test : cases) {
        for (bool full : {false, true}) {
            EXPECT_EQ(refusal(test.html, "utf-8", full), test.problem) << test.label << (full ? " document" : "");
            // A library parse scans for its own parser alone.
            EXPECT_EQ(refusal(test.html, "utf-8", full, 0), test.editors ? "" : test.problem)
                << test.label << (full ? " document" : "");
        }
    }
    EXPECT_THROW(Document(cases[0].html.data(), cases[0].html.size(), "utf-8", false, Nesting::allParsers),
                 Nesting::Refused);
    Document const deeper(cases[0].html.data(), cases[0].html.size(), "utf-8", false);
    EXPECT_EQ(depth(deeper), 1001u);
    Document const deepest(cases[4].html.data(), cases[4].html.size(), "utf-8", false);
    EXPECT_EQ(depth(deepest), 1000u);
}

// A table as old editors wrote it, each cell opening a font it never
// closes: the HTML5 parser closes the font with its cell and builds five
// levels, libxml2 keeps each font open across the rows that follow and
// builds three levels a row. Neither parse is refused for the depth of
// the other's tree, and libxml2's, however many rows, is bounded by the
// nodes it makes: a request's 250,000 let trees of some 245,000 levels
// through and refuse deeper ones with the budget's text.
TEST(ParseBound, LibxmlTreesNestAsDeepAsTheirNodesAllow)
{
    auto const table = [](size_t rows) { return "<table>" + times("<tr><td><font face=Arial>x", rows) + "</table>"; };
    for (size_t rows : {340u, 5000u}) {
        std::string const html = table(rows);
        for (bool full : {false, true}) {
            std::string const label = std::to_string(rows) + (full ? " rows, document" : " rows");
            Nesting::Verdict const verdict = Nesting::judge(html);
            EXPECT_TRUE(verdict.passed()) << label << ": " << verdict.problem();
            EXPECT_EQ(verdict.bounds().levels, 3 * rows + 1) << label;
            Budget budget(Quillmere::Toolbox::Limits::standard());
            Budget::Scope const scope(&budget);
            for (Nesting::Parsers judged : {Nesting::Parsers{0}, Nesting::allParsers}) {
                Document const document(html.data(), html.size(), "utf-8", full, judged);
                EXPECT_EQ(depth(document), 3 * rows + 1) << label;
            }
        }
    }
    struct Case {
        size_t levels;
        std::string problem;
    };
    for (Case const& test : {Case{245000, ""}, Case{251000, "Request budget: HTML makes more than 250000 nodes"}}) {
        std::string const html = times("<div>", test.levels) + "x";
        for (bool full : {false, true}) {
            Budget budget(Quillmere::Toolbox::Limits::standard());
            Budget::Scope const scope(&budget);
            EXPECT_EQ(refusal(html, "utf-8", full, 0), test.problem) << test.levels << (full ? " document" : "");
        }
    }
}

// The source patch writes a start tag anew when an edit removes one of its
// attributes, and the verdict of the source is carried to the patched text
// (Nesting::carry) where the edit builds the same tree: "<div a=1 b="2"/>"
// written without "b" is "<div a=1/>", where libxml2 (as the HTML5
// tokenizer) reads the "/" into the unquoted value and leaves the element
// open. The carried verdict holds for the tree libxml2 builds of the
// patched text, or there is none and the text is scanned afresh.
TEST(ParseBound, AVerdictCarriedOverAnUnquotedValueHoldsForWhatLibxml2Builds)
{
    size_t constexpr none = std::numeric_limits<size_t>::max();
    size_t const divs = 50000;
    std::string_view const before = "<div a=1 b=\"2\"/>";
    std::string_view const after = "<div a=1/>";
    std::string const source = times(std::string(before), divs);
    std::string const patched = times(std::string(after), divs);
    std::vector<Nesting::Rewrite> rewrites;
    for (size_t i = 0; i < divs; ++i) rewrites.push_back({i * before.size(), (i + 1) * before.size(), after});
    Document const built(patched.data(), patched.size(), "utf-8", false,
                         Nesting::judge(patched, none, none, Nesting::Reading::Utf8, none, Nesting::libxml2Fragment));
    ASSERT_EQ(depth(built), divs);
    for (Nesting::Parsers parsers : {Nesting::libxml2Fragment, Nesting::allParsers}) {
        Nesting::Verdict const judged =
            Nesting::judge(source, none, none, Nesting::Reading::Utf8, none, parsers);
        EXPECT_EQ(judged.bounds().levels, parsers == Nesting::libxml2Fragment ? 1u : divs);
        std::optional<Nesting::Verdict> const carried = Nesting::carry(judged, source, patched, rewrites, parsers);
        if (carried.has_value()) {
            EXPECT_GE(carried->bounds().levels, divs) << parsers;
        }
    }
}

// A verdict the caller has is taken as it is: one judged under wider limits
// lets deeper markup through (the caller's choice), and one of the default
// limits refuses what the scan would.
TEST(ParseBound, AVerdictIsTakenInsteadOfAScan)
{
    std::string const deep = times("<div>", 1500) + "x";
    Nesting::Verdict const wide = Nesting::judge(deep, 2000, Nesting::maximumElements);
    ASSERT_TRUE(wide.passed());
    EXPECT_EQ(wide.bounds().levels, 1500u);
    Document const built(deep.data(), deep.size(), "utf-8", false, wide);
    EXPECT_EQ(depth(built), 1500u);

    Nesting::Verdict const standard = Nesting::judge(deep);
    EXPECT_EQ(standard.problem(), "nested too deeply: more than 1000 levels");
    try {
        Document const refused(deep.data(), deep.size(), "utf-8", true, standard);
        ADD_FAILURE() << "no refusal";
    } catch (Nesting::Refused const& refused) {
        EXPECT_EQ(std::string(refused.what()), standard.problem());
    }
}

// A verdict handed to a parse is checked against the text and the reading
// it judged: one on another text (however alike), or the same bytes read in
// another encoding, is a fault of the caller and builds nothing.
TEST(ParseBound, AVerdictOnAnotherTextIsRefused)
{
    std::string const shallow = "<div>x</div>";
    std::string const deep = times("<div>", 1500) + "x";
    Nesting::Verdict const verdict = Nesting::judge(shallow);
    ASSERT_TRUE(verdict.passed());
    std::string alike = shallow;
    alike[6] = 'y';
    struct Case {
        char const* label;
        std::string const* text;
        char const* encoding;
    };
    for (Case const test : {Case{"a deep text", &deep, "utf-8"}, Case{"a text of the same length", &alike, "utf-8"},
                            Case{"another reading", &shallow, "iso-8859-1"}, Case{"no encoding", &shallow, nullptr}}) {
        for (bool full : {false, true}) {
            EXPECT_THROW(Document(test.text->data(), test.text->size(), test.encoding, full, verdict),
                         std::logic_error)
                << test.label << (full ? ", document" : ", fragment");
        }
    }
    // A parse whose own scan followed its mode alone keeps a verdict for
    // that mode only.
    Document const fragment(shallow.data(), shallow.size(), "utf-8", false);
    ASSERT_NE(fragment.verdict(), nullptr);
    EXPECT_NO_THROW(Document(shallow.data(), shallow.size(), "utf-8", false, *fragment.verdict()));
    EXPECT_THROW(Document(shallow.data(), shallow.size(), "utf-8", true, *fragment.verdict()), std::logic_error);
}

// Every parse charges the elements its text makes beyond its start tags to
// the request's budget: texts each within their own bound add up, and once
// past the limit no more HTML is read, not even text that makes nothing.
TEST(ParseBound, ParsesChargeTheRequestBudget)
{
    std::string const hundred = reopening(10, 10);
    size_t const made = Nesting::measure(hundred).elements;
    ASSERT_EQ(made, 100u);
    Budget budget(Budget::Limits{.elements = 250});
    Budget::Scope const scope(&budget);
    for (bool full : {false, true}) EXPECT_EQ(refusal(hundred, "utf-8", full), "") << full;
    std::string const problem = "Request budget: HTML reopens more than 250 elements";
    EXPECT_EQ(refusal(hundred, "utf-8", false), problem);
    EXPECT_EQ(budget.problem(), problem);
    EXPECT_EQ(refusal("<p>x</p>", "utf-8", false), problem);
    // Outside the request's scope nothing is charged.
    Budget::Scope const none(nullptr);
    EXPECT_EQ(refusal(hundred, "utf-8", false), "");
}

// Every parse charges the nodes it builds to the request's budget, counted
// by the scan before any tree is built: texts each far within the budget
// add up, and the scan of the text that passes it stops where it does (the
// deep markup after that point is never seen).
TEST(ParseBound, ParsesChargeTheNodesTheyBuild)
{
    // 1000 nodes as libxml2 builds a whole document: html, body, 998 "i".
    std::string const thousand = times("<i></i>", 998);
    ASSERT_EQ(Nesting::measure(thousand).nodes, 1000u);
    std::string const problem = "Request budget: HTML makes more than 2500 nodes";
    {
        Budget budget(Budget::Limits{.nodes = 2500});
        Budget::Scope const scope(&budget);
        for (bool full : {false, true}) EXPECT_EQ(refusal(thousand, "utf-8", full), "") << full;
        EXPECT_EQ(refusal(thousand, "utf-8", false), problem);
        EXPECT_EQ(budget.problem(), problem);
        EXPECT_EQ(refusal("x", "utf-8", false), problem);
    }
    Budget budget(Budget::Limits{.nodes = 2500});
    Budget::Scope const scope(&budget);
    EXPECT_EQ(refusal(times("<i></i>", 3000) + times("<div>", 2000), "utf-8", true), problem);
}

// A long text costs its parse as many nodes would, however few it holds:
// it is charged one node for every 64 bytes at the least, and one longer
// than the budget has room for is refused before it is scanned (a text of
// a hundred megabytes and no markup is one node, and seconds of parsing).
TEST(ParseBound, ALongTextCountsANodeForEvery64Bytes)
{
    std::string const problem = "Request budget: HTML makes more than 2500 nodes";
    Budget budget(Budget::Limits{.nodes = 2500});
    Budget::Scope const scope(&budget);
    // 64,000 bytes of text: a few nodes to the scan, 1000 to the budget.
    std::string const plain(64000, 'x');
    EXPECT_LT(Nesting::measure(plain).nodes, 10u);
    EXPECT_EQ(refusal(plain, "utf-8", false), "");
    EXPECT_EQ(budget.left(Quillmere::Toolbox::Limit::nodes), 1500u);
    // Markup denser than a node in 64 bytes counts its nodes.
    EXPECT_EQ(refusal(times("<i></i>", 998), "utf-8", true), "");
    EXPECT_EQ(budget.left(Quillmere::Toolbox::Limit::nodes), 500u);
    // More than 500 nodes' worth of bytes is too long, whatever it holds.
    EXPECT_EQ(refusal(std::string(64 * 501, 'x'), "utf-8", false), problem);
}

// A request that has ended elsewhere (its deadline answered where the
// broker connection is served, its connection gone) reads no more HTML: the
// parse entry looks at the budget before it scans, and a scan under way
// looks at it as it goes.
TEST(ParseBound, NoHtmlIsReadOnceTheRequestHasEnded)
{
    std::string const late = "Request deadline: not done after 1 second";
    Budget budget(Budget::Limits{});
    budget.abandonWhen(std::make_shared<std::atomic<bool>>(true), late);
    Budget::Scope const scope(&budget);
    EXPECT_EQ(refusal(times("<div>", 1001), "utf-8", false), late);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    Budget ended(Budget::Limits{});
    ended.abandonWhen(flag, late);
    Budget::Scope const inner(&ended);
    *flag = true;
    EXPECT_THROW(Nesting::judge(times("<i></i>", 100000)), Budget::Exceeded);
    // Comments too: each parser's scan looks at the budget as it passes
    // them, before any markup as well as between it.
    size_t constexpr none = std::numeric_limits<size_t>::max();
    for (Nesting::Parsers parser : {Nesting::editor, Nesting::libxml2Fragment, Nesting::libxml2Document}) {
        EXPECT_THROW(Nesting::judge(times("<!-- x -->", 100000), Nesting::maximum, Nesting::maximumElements,
                                    Nesting::Reading::Utf8, none, parser),
                     Budget::Exceeded)
            << parser;
    }
}

// libxml2 works far more on some markup than its text and its nodes say:
// it compares every attribute of a tag with every one before it and walks
// the element's attributes to add each at the end, looks at every open
// element for each end tag (twice, with a look-up of each one's rank, for
// an end tag whose element is open below one of higher rank), at every
// open element for each body start tag, looks up every named reference in
// its table one by one, and reports an error for every control character.
// The scan charges that work before
// libxml2 reads a byte, and a request's budget bounds it (seconds to tens
// of seconds of parsing each, the texts below): they are refused with the
// budget's text, in both of libxml2's parses.
TEST(ParseBound, TheWorkOfAParseIsChargedBeforeLibxml2Runs)
{
    std::string attributes = "<i";
    for (size_t i = 0; i < 60000; ++i) attributes += " a" + std::to_string(i);
    struct Case {
        char const* label;
        std::string html;
    };
    std::vector<Case> const cases = {
        {"60,000 attributes on one element", attributes + "></i>"},
        {"3,900,000 end tags under 999 open elements", times("<span>", 999) + times("</x>", 3900000)},
        {"end tags of an element below one of higher rank", "<span><div>" + times("<b>", 997) +
                                                                 times("</span>", 1000000)},
        {"body start tags under 999 open elements", times("<span>", 998) + times("<body>", 200000)},
        {"5,000,000 references", times("&a;", 5000000)},
        {"5,000,000 references in a value", "<i title=\"" + times("&a", 5000000) + "\">"},
        {"8,000,000 control characters", "<p>" + std::string(8000000, '\x01')},
    };
    std::string const problem = "Request budget: HTML takes more than 1000000000 steps to parse";
    for (Case const& test : cases) {
        for (bool full : {false, true}) {
            Budget budget(Quillmere::Toolbox::Limits::standard());
            Budget::Scope const scope(&budget);
            EXPECT_EQ(refusal(test.html, "utf-8", full, 0), problem) << test.label << (full ? " document" : "");
        }
    }
}

// The work charged is what libxml2 spends, within a factor of 3 either way
// (HtmlCost.EveryFamilyIsChargedNearItsCost holds every family of markup
// to that): it reports every NUL in text as an error, so 16 MB of blanks
// and NULs in a table take it seconds and are refused; it reads a long name
// of a tag or an attribute in time linear in its length (a hundred bytes
// at a time, each piece after the first a duplicate attribute it drops),
// and a "<" that starts no tag as one more character of text, so a name of
// a megabyte and 12 MB of lone "<" (each well under a second) are built.
TEST(ParseBound, EachTextIsChargedNearWhatLibxml2Spends)
{
    std::string const problem = "Request budget: HTML takes more than 1000000000 steps to parse";
    std::string blanks = "<table>";
    for (size_t i = 0; i < 16000000; ++i) blanks += i % 2 == 0 ? ' ' : '\0';
    struct Case {
        char const* label;
        std::string html;
        std::string problem;
    };
    std::vector<Case> const cases = {
        {"16 MB of blanks and NULs in a table", blanks, problem},
        {"a tag name of 1 MB", "<" + std::string(1 << 20, 'a') + ">x", ""},
        {"an attribute name of 1 MB", "<i " + std::string(1 << 20, 'a') + "=1>x", ""},
        {"2,000,000 lone less-than signs", times("a < b ", 2000000), ""},
    };
    for (Case const& test : cases) {
        for (bool full : {false, true}) {
            Budget budget(Quillmere::Toolbox::Limits::standard());
            Budget::Scope const scope(&budget);
            EXPECT_EQ(refusal(test.html, "utf-8", full, 0), test.problem) << test.label << (full ? " document" : "");
        }
    }
}

// libxml2 reads at most the first hundred bytes of a name, and what follows
// as more of the tag: the rest of a long element name is an attribute (or,
// from a digit or "-" on, bytes it passes over to the next blank, where the
// tag may end early), a long attribute name is several. The scan counts
// the nodes and levels of what libxml2 builds.
TEST(ParseBound, NamesAreReadAsLibxml2CutsThem)
{
    std::string const l(100, 'l');
    std::string const m(100, 'm');
    struct Case {
        char const* label;
        std::string html;
        size_t nodes; // elements, attributes and texts, in a fragment
        size_t levels;
    };
    std::vector<Case> const cases = {
        {"a name of 100 bytes", "<" + l + ">", 1, 1},
        {"of 101", "<" + l + "n>", 2, 1},
        {"of 250", "<" + l + m + std::string(50, 'n') + ">", 3, 1},
        {"an attribute of 250", "<i " + l + m + std::string(50, 'n') + "=1>", 4, 1},
        {"a digit after 100", "<" + l + "1=\"x y>z\"><b>", 4, 2},
    };
    for (Case const& test : cases) {
        Nesting::Bounds const bounds = Nesting::measure(test.html);
        Document const document(test.html.data(), test.html.size(), "utf-8", false, Nesting::judge(test.html));
        size_t const nodes = count(document.doc()->children);
        EXPECT_EQ(nodes, test.nodes) << test.label;
        EXPECT_GE(bounds.nodes, nodes) << test.label;
        EXPECT_EQ(depth(document), test.levels) << test.label;
        EXPECT_EQ(bounds.levels, test.levels) << test.label;
    }
}

// libxml2 reads the bytes as it is told: in a declared encoding other than
// UTF-8 it reads ASCII as such and the rest as Latin-1, and left to pick an
// encoding it follows a charset that a meta element names, even one in
// which ASCII markup is no markup. The scan reads them the same way, so
// that what it lets through is as deep as it says (its trees bounded here
// at 1000 levels, as a caller may bound them).
TEST(ParseBound, TheScanReadsTheEncodingLibxml2Reads)
{
    std::string const latin1 = "<p>\xE9t\xE9</p>";
    std::string const utf7divs = times("+ADw-div+AD4-", 2000) + "x";
    struct Case {
        char const* label;
        std::string html;
        char const* encoding;
        std::string problem;
    };
    std::vector<Case> const cases = {
        {"Latin-1, 1000 divs", latin1 + times("<div>", 1000), "iso-8859-1", ""},
        {"Latin-1, 1001 divs", latin1 + times("<div>", 1001), "iso-8859-1", "nested too deeply: more than 1000 levels"},
        {"no encoding, a Latin-1 meta", "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">" +
                                            latin1 + times("<div>", 900),
         nullptr, ""},
        // UTF-7 spells "<div>" without a "<": 2000 divs to libxml2.
        {"no encoding, a UTF-7 meta", "<meta charset=utf-7>" + utf7divs, nullptr,
         "nested too deeply: more than 1000 levels"},
        {"unknown encoding, a UTF-7 meta", "<meta charset=utf-7>" + utf7divs, "x-unknown",
         "nested too deeply: more than 1000 levels"},
        {"a UTF-7 meta spelled by references",
         "<meta http-equiv=Content-Type content=\"text/html; &#99;harset=utf-7\">" + utf7divs, nullptr,
         "nested too deeply: more than 1000 levels"},
        // Told UTF-8 (or Latin-1), libxml2 ignores what the text names.
        {"UTF-8 and a UTF-7 meta", "<meta charset=utf-7>" + utf7divs, "utf-8", ""},
        {"Latin-1 and a UTF-7 meta", "<meta charset=utf-7>" + utf7divs, "iso-8859-1", ""},
    };
    auto const reading = [](char const* encoding) {
        return encoding == nullptr || std::string(encoding) == "x-unknown" ? Nesting::Reading::Undeclared
               : std::string(encoding) == "utf-8"                          ? Nesting::Reading::Utf8
                                                                           : Nesting::Reading::Declared;
    };
    size_t constexpr none = std::numeric_limits<size_t>::max();
    for (Case const& test : cases) {
        Nesting::Verdict const verdict = Nesting::judge(test.html, 1000, Nesting::maximumElements,
                                                        reading(test.encoding), none, Nesting::libxml2Document);
        EXPECT_EQ(verdict.problem(), test.problem) << test.label;
        if (!verdict.passed()) continue;
        Document const document(test.html.data(), test.html.size(), test.encoding, true, verdict);
        EXPECT_LE(depth(document), 1000u) << test.label;
    }
    // What the scan refused is as deep as it says to libxml2 (judged
    // without limits here), and what it passed as shallow.
    for (Case const& test : cases) {
        Nesting::Verdict const verdict = Nesting::judge(test.html, none, none, reading(test.encoding));
        Document const document(test.html.data(), test.html.size(), test.encoding, true, verdict);
        EXPECT_LE(depth(document), verdict.bounds().levels) << test.label;
    }
}

} // namespace
