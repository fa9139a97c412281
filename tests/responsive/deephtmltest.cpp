// Raw HTML nested far beyond what any mail client renders, or making the
// tree builder reopen elements without end: html blocks (with their
// content, or loaded from an address) and raw-HTML documents that the
// editor's HTML5 parser reads end with one clear problem instead of
// building the tree; with force the block is left out like any block that
// fails. libxml2's trees (html blocks before version 24, raw-HTML documents
// before 24) nest as deep as a request's nodes allow. HTML nested to a
// plausible depth, and up to the limit, builds with every level in place.

#include "html/document.h"
#include "html/nesting.h"
#include "htmlcreation.h"
#include "responsive/document.h"
#include "responsive/outputflags.h"
#include "toolbox/budget.h"
#include "toolbox/limits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace OutputFlags = Quillmere::Responsive::OutputFlags;
using Quillmere::Toolbox::Budget;
using ResponsiveTest::create;
using ResponsiveTest::Created;
using ResponsiveTest::read;
using ResponsiveTest::ServedResources;

namespace {

std::string nested(char const* open, char const* close, int depth)
{
    std::string html;
    for (int i = 0; i < depth; ++i) html += open;
    html += "deepest";
    for (int i = 0; i < depth; ++i) html += close;
    return html;
}

std::string tables(int depth)
{
    return nested("<table><tr><td>", "</td></tr></table>", depth);
}

std::string divs(int depth)
{
    return nested("<div>", "</div>", depth);
}

std::string const problem = "HTML: nested too deeply: more than 1000 levels";
std::string const address = "http://h.example/deep.html";

// A responsive document of `version` with one html block holding `html`
// (`fromAddress`: loaded from `address`) and a text block after it.
std::string responsive(int version, std::string const& html, bool fromAddress)
{
    std::string const source = fromAddress ? R"("url":")" + address + "\"" : R"("content":")" + html + "\"";
    return R"({"version":)" + std::to_string(version) + R"(,"content":{"blocks":[{"type":"html",)" + source +
           R"(},{"type":"text","content":"after"}]}})";
}

// The number of ancestors named `name` of the text node "deepest", or -1
// when there is none.
int around(xmlNode* top, char const* name)
{
    std::vector<xmlNode*> stack{top};
    while (!stack.empty()) {
        xmlNode* node = stack.back();
        stack.pop_back();
        if (node->type == XML_TEXT_NODE && node->content != nullptr &&
            std::strcmp(reinterpret_cast<char const*>(node->content), "deepest") == 0) {
            int count = 0;
            for (xmlNode* up = node->parent; up != nullptr; up = up->parent) {
                if (up->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<char const*>(up->name), name) == 0)
                    ++count;
            }
            return count;
        }
        for (xmlNode* child = node->children; child != nullptr; child = child->next) stack.push_back(child);
    }
    return -1;
}

struct DeepCase {
    char const* label;
    std::string html;
};

std::vector<DeepCase> const deepCases = {
    {"10000 nested tables", tables(10000)},
    {"100000 nested divs", divs(100000)},
};

TEST(DeepHtml, HtmlBlocksEndWithTheProblem)
{
    for (DeepCase const& test : deepCases) {
        for (int version : {28}) {
            for (bool fromAddress : {false, true}) {
                Quillmere::Responsive::Document const document = read(responsive(version, test.html, fromAddress));
                for (unsigned flags : {0u, OutputFlags::lenient}) {
                    ServedResources resources;
                    resources.serve(address, test.html, "text/html");
                    Created const created = create(document, flags, resources);
                    std::string const label = std::string(test.label) + " version " + std::to_string(version) +
                                              (fromAddress ? " loaded" : "") + " flags " + std::to_string(flags);
                    ASSERT_TRUE(created.completed) << label;
                    EXPECT_EQ(created.problems, std::vector<std::string>{problem}) << label;
                    // No tree of the HTML was built; without force there
                    // is no page at all, with force the block is left out
                    // and the rest is written.
                    EXPECT_EQ(created.html.find("deepest"), std::string::npos) << label;
                    if (flags == OutputFlags::lenient) {
                        EXPECT_NE(created.html.find("after"), std::string::npos) << label;
                    } else {
                        EXPECT_TRUE(created.document.empty()) << label;
                    }
                }
            }
        }
    }
}

// What libxml2 reads (html blocks before version 24, raw-HTML documents)
// nests as deep as the request's nodes allow: every level arrives, and a
// tree of more nodes than a request may build ends with the budget's text.
TEST(DeepHtml, LibxmlTreesNestAsDeepAsTheBudgetAllows)
{
    std::vector<DeepCase> const cases = {deepCases[0], deepCases[1], {"300000 nested divs", divs(300000)}};
    for (DeepCase const& test : cases) {
        bool const within = test.html.size() < 2000000;
        std::string const budgetProblem = "Request budget: HTML makes more than 250000 nodes";
        Budget budget(Quillmere::Toolbox::Limits::standard());
        Budget::Scope const scope(&budget);
        ServedResources resources;
        Created const block = create(read(responsive(23, test.html, false)), 0, resources);
        ASSERT_TRUE(block.completed) << test.label;
        EXPECT_EQ(block.problems, within ? std::vector<std::string>{} : std::vector<std::string>{budgetProblem})
            << test.label;
        EXPECT_EQ(block.html.find("deepest") != std::string::npos, within) << test.label;
    }
    for (DeepCase const& test : cases) {
        for (int version : {23, 24, 28}) {
            Budget budget(Quillmere::Toolbox::Limits::standard());
            Budget::Scope const scope(&budget);
            ServedResources resources;
            Created const raw = create(
                read(R"({"version":)" + std::to_string(version) + R"(,"content":")" + test.html + "\"}"), 0,
                resources);
            ASSERT_TRUE(raw.completed) << test.label << " " << version;
            bool const within = test.html.size() < 2000000;
            EXPECT_EQ(raw.problems.empty(), within) << test.label << " " << version;
            EXPECT_EQ(raw.html.find("deepest") != std::string::npos, within) << test.label << " " << version;
        }
    }
}

// At a depth that real mail may have, every level arrives in the message:
// the marker text has as many tables (or divs) around it more than in a
// block of one level as the block nests more. (libxml2, up to version 23,
// stops at 256 element levels of its own accord.)
TEST(DeepHtml, PlausibleDepthsStillBuild)
{
    struct Case {
        char const* label;
        std::string (*html)(int);
        char const* name;
        int version;
        int depth;
    };
    Case const cases[] = {{"tables", tables, "table", 23, 60},
                          {"tables", tables, "table", 28, 200},
                          {"divs", divs, "div", 23, 200},
                          {"divs", divs, "div", 28, 200}};
    for (Case const& test : cases) {
        {
            int const version = test.version;
            ServedResources resources;
            Created const shallow = create(read(responsive(version, test.html(1), false)), 0, resources);
            Created const deep = create(read(responsive(version, test.html(test.depth), false)), 0, resources);
            std::string const label = std::string(test.label) + " " + std::to_string(version);
            EXPECT_TRUE(shallow.problems.empty()) << label;
            EXPECT_TRUE(deep.problems.empty()) << label;
            int const base = around(shallow.document.node(), test.name);
            ASSERT_GE(base, 1) << label;
            EXPECT_EQ(around(deep.document.node(), test.name), base + test.depth - 1) << label;
        }
    }
}

// Every level up to the limit arrives, whichever parser reads the HTML:
// libxml2 (an html block up to version 23, and every raw-HTML document) on
// its own stops at 256 levels and drops the text below and everything after.
TEST(DeepHtml, LevelsUpToTheLimitKeepTheirText)
{
    for (int depth : {300, 1000}) {
        ServedResources resources;
        Created const shallow = create(read(responsive(23, divs(1), false)), 0, resources);
        Created const block = create(read(responsive(23, divs(depth), false)), 0, resources);
        EXPECT_TRUE(block.problems.empty()) << depth;
        EXPECT_NE(block.html.find("deepest"), std::string::npos) << depth;
        EXPECT_NE(block.html.find("after"), std::string::npos) << depth;
        int const base = around(shallow.document.node(), "div");
        ASSERT_GE(base, 1);
        EXPECT_EQ(around(block.document.node(), "div"), base + depth - 1) << depth;
        for (int version : {23, 28}) {
            Quillmere::Responsive::Document const document =
                read(R"({"version":)" + std::to_string(version) + R"(,"content":")" + divs(depth) + "<p>after</p>\"}");
            Created const raw = create(document, 0, resources);
            std::string const label = std::to_string(depth) + " version " + std::to_string(version);
            EXPECT_TRUE(raw.problems.empty()) << label;
            EXPECT_NE(raw.html.find("deepest"), std::string::npos) << label;
            EXPECT_NE(raw.html.find("after"), std::string::npos) << label;
            EXPECT_EQ(around(raw.document.node(), "div"), depth) << label;
        }
    }
}

// Markup refused by the scan of the editor's parser ends its html block
// (inline or loaded) with `problem` where that parser reads it: a block's
// problem leaves the rest of the document to a lenient build and the
// message empty otherwise. libxml2, which reads html blocks before version
// 24 and raw-HTML pages, builds it.
void expectTheProblemEverywhere(std::string const& html, std::string const& problem)
{
    for (int version : {23, 28}) {
        if (version < 24) {
            ServedResources resources;
            Created const built = create(read(responsive(version, html, false)), 0, resources);
            EXPECT_TRUE(built.problems.empty()) << version;
            EXPECT_NE(built.html.find("after"), std::string::npos) << version;
            continue;
        }
        for (bool fromAddress : {false, true}) {
            Quillmere::Responsive::Document const document = read(responsive(version, html, fromAddress));
            for (unsigned flags : {0u, OutputFlags::lenient}) {
                ServedResources resources;
                resources.serve(address, html, "text/html");
                Created const created = create(document, flags, resources);
                std::string const label = "version " + std::to_string(version) + (fromAddress ? " loaded" : "") +
                                          " flags " + std::to_string(flags);
                ASSERT_TRUE(created.completed) << label;
                EXPECT_EQ(created.problems, std::vector<std::string>{problem}) << label;
                if (flags == OutputFlags::lenient) {
                    EXPECT_NE(created.html.find("after"), std::string::npos) << label;
                } else {
                    EXPECT_TRUE(created.document.empty()) << label;
                }
            }
        }
    }
    for (int version : {23, 24, 28}) {
        Quillmere::Responsive::Document const document =
            read(R"({"version":)" + std::to_string(version) + R"(,"content":")" + html + "\"}");
        ServedResources resources;
        Created const created = create(document, 0, resources);
        ASSERT_TRUE(created.completed) << version;
        EXPECT_TRUE(created.problems.empty()) << version;
    }
}

// 999 distinct formatting elements left open in the first paragraph are
// reopened in each of 10,000 more: a million elements from 89 KB.
TEST(DeepHtml, ReopenedElementsEndWithTheProblem)
{
    std::string html = "<p>";
    for (int i = 0; i < 999; ++i) html += "<b id=" + std::to_string(i) + ">";
    for (int i = 0; i < 10000; ++i) html += "</p><p>x";
    expectTheProblemEverywhere(html, "HTML: reopens too many elements: more than 100000");
}

// Markup on which the editor's HTML5 parser would abort the process ends
// its block or page with the problem, whichever parser the version reads
// it with; the service goes on.
TEST(DeepHtml, MarkupThatBreaksTheParserEndsWithTheProblem)
{
    expectTheProblemEverywhere("<table><svg><select><foreignObject><select><th>x",
                               "HTML: holds markup the HTML parser cannot build: svg or math mixed into HTML table, "
                               "select or document parts");
}

// Blocks each within the bound on what one text may make the tree builder
// reopen, together far beyond what one request may: a hundred of them built
// trees of ten million elements (gigabytes of memory, tens of seconds of
// work, and the parser's allocator, which can only end the process, at the
// end of the memory). Every parse charges the elements its text makes to
// the request's budget before it builds anything: the request ends with
// the budget's problem once the sum passes its limit, and no block after
// that is built.
TEST(DeepHtml, ManyBlocksWithinTheBoundChargeOneBudget)
{
    // Every "b" reopened in each "div" after it.
    std::string divs;
    for (int k = 0; k <= 446; ++k) divs += "<div><b id=" + std::to_string(k) + "></div>";
    // 999 "b" left open in a paragraph, reopened in each of 99 more.
    std::string paragraphs = "<p>";
    for (int n = 0; n < 999; ++n) paragraphs += "<b id=" + std::to_string(n) + ">";
    for (int n = 0; n < 99; ++n) paragraphs += "</p><p>x";
    struct Case {
        char const* label;
        std::string html;
        size_t elements;
        int version;
    };
    // 447 * 446 / 2 = 99,681 and 999 * 99 = 98,901 (each just within the
    // bound of one text).
    std::vector<Case> const cases = {
        {"reopened in every div", divs, 99681, 28},
        {"reopened in every paragraph", paragraphs, 98901, 28},
    };
    std::string const problem = "Request budget: HTML reopens more than 150000 elements";
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        ASSERT_EQ(Quillmere::Html::Nesting::measure(test.html).elements, test.elements);
        std::string json = R"({"version":)" + std::to_string(test.version) + R"(,"content":{"blocks":[)";
        for (int i = 0; i < 100; ++i) json += R"({"type":"html","content":")" + test.html + R"("},)";
        json += R"({"type":"text","content":"after"}]}})";
        Quillmere::Responsive::Document const document = read(json);
        Budget budget(Budget::Limits{.elements = 150000});
        Budget::Scope const scope(&budget);
        ServedResources resources;
        Created const created = create(document, 0, resources);
        ASSERT_TRUE(created.completed);
        EXPECT_EQ(created.problems, std::vector<std::string>{problem});
        EXPECT_EQ(budget.problem(), problem);
        EXPECT_TRUE(created.document.empty());
    }
}

// A byte that is no UTF-8 in an identifier of the document type is written
// as U+FFFD like everywhere else; libxml2's writer would give up on it and
// write an empty page.
TEST(DeepHtml, DocumentTypeThatIsNotUtf8KeepsThePage)
{
    for (int version : {23, 28}) {
        Quillmere::Responsive::Document const document =
            read(R"({"version":)" + std::to_string(version) + R"(,"content":"<!DOCTYPEl PUBLIC\"\"\")" +
                 std::string("\xB3\xB3") + R"(\">l"})");
        ServedResources resources;
        Created const created = create(document, 0, resources);
        EXPECT_TRUE(created.problems.empty()) << version;
        EXPECT_NE(created.html.find("<!DOCTYPE"), std::string::npos) << version;
        EXPECT_NE(created.html.find("l</p>"), std::string::npos) << version;
    }
}

} // namespace
