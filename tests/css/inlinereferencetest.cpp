// The inliner against the plain way of inlining, element by element: every
// element of the document, parents first, gets an Element collector that
// tries every rule of the sheet and composes its own text. The inliner
// shares what it can between elements (rules filed by what they demand,
// own styles read once, texts composed once per pair of rules and own
// style); the trees it leaves must be byte for byte the plain ones, over
// the fuzz corpora, the built-in sheets of the document engine and the
// recorded messages' HTML.

#include "support.h"

#include "css/cascade.h"
#include "css/element.h"
#include "html/document.h"
#include "html/element.h"
#include "html/nesting.h"
#include "support/htmlparts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using CssTest::Sheet;
namespace Dom = Quillmere::Html::Dom;

std::filesystem::path const top = std::filesystem::path(GLIMMERANT_FIXTURES) / ".." / "..";

std::string read(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the folders named, as (name, text).
std::vector<std::pair<std::string, std::string>> files(std::vector<std::filesystem::path> const& folders)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (auto const& folder : folders) {
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file()) result.emplace_back(entry.path().string(), read(entry.path()));
        }
    }
    return result;
}

// The HTML parts of the recorded messages, decoded.
std::vector<std::pair<std::string, std::string>> messageHtml()
{
    std::vector<std::pair<std::string, std::string>> parts;
    for (auto const& [name, message] : files({top / "tests" / "fixtures" / "messages"})) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eml") != 0) continue;
        for (std::string& part : TestSupport::htmlParts(message)) parts.emplace_back(name, std::move(part));
    }
    return parts;
}

// Inlines `sheet` the plain way: a collector per element that tries every
// rule, in the order the inliner visits the elements.
void inlineByElement(Sheet const& sheet, Dom::Document& document)
{
    xmlNode* const root = document.node();
    xmlNode* node = root->children;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            Quillmere::CSS::Element<Dom::Node> element{Dom::Node(node)};
            for (auto const& rule : sheet.rules()) element.add(rule);
            element.write();
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        while (node != nullptr && node != root && node->next == nullptr) node = node->parent;
        if (node == nullptr || node == root) break;
        node = node->next;
    }
}

// Parses `html` twice, inlines `css` into one copy with the inliner and
// into the other the plain way; true when both come out the same. Inputs
// the nesting scan refuses, or for which the sheet's text reads no rule,
// count as the same.
bool same(std::string const& css, std::string const& html, bool full, std::string const& what)
{
    Sheet sheet;
    try {
        sheet.append(css.data(), css.size());
    } catch (std::runtime_error const&) {
        return true;
    }
    if (sheet.rules().empty()) return true;
    constexpr size_t none = std::numeric_limits<size_t>::max();
    auto const verdict = Quillmere::Html::Nesting::judge(html, none, none);
    if (!verdict.passed()) return true;
    Dom::Document inlined(html.data(), html.size(), "UTF-8", full, verdict);
    Dom::Document plain(html.data(), html.size(), "UTF-8", full, verdict);
    sheet.inlinize(inlined);
    inlineByElement(sheet, plain);
    std::string const expected = plain.html(false);
    std::string const actual = inlined.html(false);
    EXPECT_EQ(actual, expected) << what;
    return actual == expected;
}

// The fragment `html` with `sheet` inlined by the inliner, and the plain
// way.
std::pair<std::string, std::string> bothWays(Sheet const& sheet, std::string const& html)
{
    auto inlined = CssTest::fragment(html);
    auto plain = CssTest::fragment(html);
    sheet.inlinize(inlined);
    inlineByElement(sheet, plain);
    return {inlined.content(), plain.content()};
}

// Fragments of the fuzz target for the CSS surface: each sheet of its
// corpus is inlined into one of them there.
std::vector<std::pair<std::string, std::string>> const fragments = {
    {"fragment 1", "<div class=\"show-for-small\"><p><b>x</b></p></div><i>y</i>"},
    {"fragment 2", "<table><tr><td class=\"x\" style=\"padding:1px\">1</td></tr></table>"},
    {"fragment 3", "<p id=\"i\" class=\"a b c\" style=\"color:green!important;margin:0\">x</p><p class=\"a\">y</p>"},
    {"fragment 4",
     "<div class=\"x\"><span><i><span><b>1</b></span></i></span></div><a rel=\"a bc\" lang=\"en-US\">2</a>"},
    {"fragment 5", "<p><a>1</a><b>2</b><a>3</a> <b>4</b></p><img alt=\"\"><img alt=\"x\" title=\"\xe2\x98\xba\">"},
};

// The sheets of the corpus, and the sheets that cascade over each other's
// declarations, into every small document.
TEST(InlineReference, CorpusSheetsIntoSmallDocuments)
{
    auto sheets = files({top / "fuzz" / "corpus" / "css", top / "fuzz" / "crashes" / "css"});
    ASSERT_GE(sheets.size(), 5u) << "the fuzz corpus is there";
    // A sheet whose rules meet on the same elements with every kind of
    // contest, and the same elements again and again.
    sheets.emplace_back("contest",
                        "p{color:red;padding:1px 2px} .a{color:blue!important;padding-left:3px} #i{margin:0}"
                        "p.a{border-color:red green} b{border-bottom:1px solid} td.x{padding:0!important}"
                        "div p{font:12px serif} p{z:1}");
    // Classes and ids in any case, found under the lower-case keys the
    // selectors are filed by, alone and as ancestors.
    sheets.emplace_back("case", ".show-for-small p{a:1} #mixed b{b:2} div.a > P.B{c:3} .\\41 {d:4} "
                                "td#Cell.X{e:5} .Q .r{f:6} #MIXED.Show-For-Small{g:7}");
    auto documents = files({top / "fuzz" / "corpus" / "html", top / "fuzz" / "corpus" / "htmlwriter"});
    documents.insert(documents.end(), fragments.begin(), fragments.end());
    std::string repeated;
    for (int i = 0; i < 30; ++i) {
        std::string const own = i % 3 == 0 ? "" : i % 3 == 1 ? " style=\"color:green\"" : " style=\"padding:4px\"";
        repeated += "<div><p class=\"" + std::string(i % 2 == 0 ? "a" : "b") + "\"" + own + ">x<b" + own +
                    ">y</b></p><table><tr><td class=\"x\"" + own + ">z</td></tr></table></div>";
    }
    documents.emplace_back("repeated", repeated);
    documents.emplace_back("mixed case",
                           "<div class=\"Show-For-Small A\" id=\"MiXed\"><P CLASS=\"B\tA\">x<b>y</b></P>"
                           "<table><tr><td id=\"cell\" class=\" x Q\"><i class=\"R\">z</i></td></tr></table></div>"
                           "<p class=\"a\"><b class=\"\xc3\x89 A\">w</b></p>");
    size_t different = 0;
    for (auto const& [sheetName, css] : sheets) {
        for (auto const& [documentName, html] : documents) {
            for (bool full : {false, true}) {
                if (!same(css, html, full, sheetName + " into " + documentName)) ++different;
            }
        }
    }
    EXPECT_EQ(different, 0u);
}

// The document engine's own sheets into the HTML of the recorded messages:
// thousands of elements of the block layout, a few dozen pairs of rules and
// own style among them.
TEST(InlineReference, BuiltInSheetsIntoRecordedMessages)
{
    auto const sheets = files({top / "src" / "responsive" / "stylesheets"});
    auto const messages = messageHtml();
    ASSERT_GE(messages.size(), 5u) << "the recorded messages hold HTML parts";
    size_t compared = 0;
    for (auto const& [sheetName, css] : sheets) {
        // The rules of each version, as inlining uses them (the media
        // queries hold no rule it applies).
        std::string const file = std::filesystem::path(sheetName).filename().string();
        if (file.rfind("rules-", 0) != 0 || file.size() < 8 || file.compare(file.size() - 8, 8, ".min.css") != 0) {
            continue;
        }
        for (auto const& [messageName, html] : messages) {
            EXPECT_TRUE(same(css, html, true, sheetName + " into " + messageName));
            ++compared;
        }
    }
    EXPECT_GE(compared, 40u);
}

// Elements built by hand may carry names in any case, which no parser
// gives: the inliner finds the rules filed under their names as the plain
// way does.
TEST(InlineReference, ElementNamesInAnyCase)
{
    auto build = [](Dom::Document& document) {
        Dom::Node const top(document.doc()->children);
        char const* const names[] = {"DIV", "Td", "p", "P", "tD", "B", "SPAN"};
        Dom::Node parent = top;
        for (int i = 0; i < 21; ++i) {
            Dom::Element element(i % 3 == 0 ? top : parent, names[i % 7]);
            if (i % 2 == 0) element.attribute("class", i % 4 == 0 ? "A x" : "a");
            if (i % 5 == 0) element.attribute("style", "color:green");
            parent = Dom::Node(element.node());
        }
    };
    Sheet sheet;
    sheet.append(std::string("div{a:1} td.a{b:2} DIV p{c:3} p > b{d:4} .a SPAN{e:5} td + p{f:6} *.x{g:7} "
                             "div td{h:8!important} span{color:red}"));
    auto inlined = CssTest::fragment("<section></section>");
    auto plain = CssTest::fragment("<section></section>");
    build(inlined);
    build(plain);
    sheet.inlinize(inlined);
    inlineByElement(sheet, plain);
    EXPECT_EQ(inlined.content(), plain.content());
    // Rules reached the upper-case elements at all.
    EXPECT_NE(inlined.content().find("<DIV style=\"a:1;"), std::string::npos) << inlined.content();
}

using Quillmere::CSS::Internal::Cascade;

// Twenty distinct pairs of rules and own style, each met twice, on "p"
// elements, and the text each element gets, worked out by hand.
struct TwentyPairs {
    TwentyPairs()
    {
        sheet.append(std::string("p{a:0;b:0 !important;x:y} .w{a:1}"));
        for (auto const& rule : sheet.rules()) {
            starts.push_back(offers.size());
            Cascade::flatten(rule.declarations(), offers);
        }
        starts.push_back(offers.size());
        for (int i = 0; i < 40; ++i) {
            std::string const n = std::to_string(i % 5);
            bool const wide = i % 4 == 0;   // selected by ".w" as well
            bool const strong = i % 2 == 0; // holds an important "b" of its own
            std::string const own = strong ? "b:1 !important;c:" + n : "c:" + n;
            html += std::string("<p") + (wide ? " class=\"w\"" : "") + " style=\"" + own + "\">x</p>";
            // ".w" beats "p" on "a"; the own important "b" beats the rule's;
            // "c" is the element's own.
            expected += std::string("<p") + (wide ? " class=\"w\"" : "") + " style=\"a:" + (wide ? "1" : "0") +
                        (strong ? ";b:1!important" : ";b:0!important") + ";c:" + n + ";x:y;\">x</p>";
        }
    }

    std::span<Cascade::Offer const> offersOf(size_t rule) const
    {
        return std::span<Cascade::Offer const>(offers).subspan(starts[rule], starts[rule + 1] - starts[rule]);
    }

    // The elements as `cascade` writes them, "p" selecting them all and
    // ".w" those of that class.
    std::string run(Cascade& cascade) const
    {
        auto document = CssTest::fragment(html);
        std::string buffer;
        for (xmlNode* p = document.doc()->children; p != nullptr; p = p->next) {
            std::vector<Cascade::Applied> applied{{offersOf(0), 1}};
            if (p->properties != nullptr && std::string(reinterpret_cast<char const*>(p->properties->name)) == "class")
                applied.push_back({offersOf(1), 10});
            cascade.write(p, applied, buffer);
        }
        return document.content();
    }

    Sheet sheet;
    std::vector<Cascade::Offer> offers;
    std::vector<size_t> starts;
    std::string html;
    std::string expected;
};

// What the inliner keeps of composed texts is bounded: with no room, a
// little or plenty, every element gets the text worked out by hand.
TEST(InlineReference, ComposedTextsKeptWithinTheirBudget)
{
    TwentyPairs const pairs;
    for (size_t budget : {size_t{0}, size_t{600}, Cascade::defaultComposedBudget}) {
        Cascade cascade(Cascade::defaultOwnStyleBudget, budget);
        EXPECT_EQ(pairs.run(cascade), pairs.expected) << "budget " << budget;
    }
}

// Kept for later runs in a store with a budget of its own: the runs after
// the first write what the store holds, and the store holds no more than
// its budget lets it (of the fifteen pairs: the four kinds of element by
// the class and importance they carry, where the two without either are
// one, times five own texts).
TEST(InlineReference, ComposedTextsKeptForLaterRunsWithinTheStoresBudget)
{
    TwentyPairs const pairs;
    struct Case {
        size_t budget;
        size_t least;
        size_t most;
    };
    for (Case const& each : {Case{0, 0, 0}, Case{600, 1, 3}, Case{Cascade::Store::defaultBudget, 15, 15}}) {
        Cascade::Store store(each.budget);
        for (int time = 0; time < 3; ++time) {
            // The later runs compose nothing they could keep themselves.
            Cascade cascade(Cascade::defaultOwnStyleBudget, time == 0 ? Cascade::defaultComposedBudget : 0);
            cascade.attach(store);
            EXPECT_EQ(pairs.run(cascade), pairs.expected) << "store budget " << each.budget << ", run " << time;
            cascade.handOver();
            EXPECT_GE(store.size(), each.least) << "store budget " << each.budget << ", run " << time;
            EXPECT_LE(store.size(), each.most) << "store budget " << each.budget << ", run " << time;
        }
    }
    // Runs that overlap, each attached before the other handed over: the
    // texts the first kept are not kept twice, and a third run writes them.
    Cascade::Store store;
    Cascade first;
    Cascade second;
    first.attach(store);
    second.attach(store);
    EXPECT_EQ(pairs.run(first), pairs.expected);
    EXPECT_EQ(pairs.run(second), pairs.expected);
    first.handOver();
    second.handOver();
    EXPECT_EQ(store.size(), 15u);
    Cascade third(Cascade::defaultOwnStyleBudget, 0);
    third.attach(store);
    EXPECT_EQ(pairs.run(third), pairs.expected);
}

// A sheet whose rules meet on the same elements, with the same rule at
// different weights, and documents whose own styles collide in part: the
// same texts under other rules, one text the start of another, importance
// on one side only, bytes above ASCII and escapes.
std::string const collidingSheet = "p,.a p{color:red;padding:1px 2px} .b{color:blue;margin:0} "
                                   ".a{color:navy!important} b{border-bottom:1px solid} .b b{border-color:red}";
std::vector<std::pair<std::string, std::string>> const collidingDocuments = {
    {"first", "<div class='a'><p style='color:green'>1<b style='color:green'>2</b></p>"
              "<p class='b' style='margin:1px'>3</p></div><p style='color:green'>4</p><p>5</p>"},
    {"second", "<p style='color:green;padding:0'>1</p><div class='a b'><p class='b' style='color:green'>2"
               "<b style='border-top:2px dotted'>3</b></p></div><p style='margin:1px'>4</p><b>5</b>"},
    {"third", "<div class='b'><p style='color:green!important'>1<b style='font-family:\"\xc3\x9cn\xc3\xaf\"'>2"
              "</b></p><p class='a' style='color:\\67 reen'>3</p></div><p style=''>4</p><p style=' '>5</p>"},
};

// One sheet inlined run after run into different documents and the same
// document again: every run writes what the plain way writes, whatever
// earlier runs composed.
TEST(InlineReference, SheetInlinedRunAfterRun)
{
    std::vector<std::vector<size_t>> const orders = {{0, 1}, {0, 0}, {1, 0, 1, 2, 0}, {2, 2, 1}};
    for (auto const& order : orders) {
        Sheet sheet;
        sheet.append(collidingSheet);
        std::string runs;
        for (size_t document : order) {
            runs += collidingDocuments[document].first + " ";
            auto const [inlined, plain] = bothWays(sheet, collidingDocuments[document].second);
            EXPECT_EQ(inlined, plain) << "after " << runs;
        }
    }
}

// A sheet changed between runs: the runs after the change write what the
// changed sheet writes, not what the earlier runs composed.
TEST(InlineReference, SheetChangedBetweenRuns)
{
    std::vector<std::string> const changes = {"p{color:purple!important}", ".b{color:olive}", "i{x:1}",
                                              "b{border-bottom-color:green}"};
    for (auto const& change : changes) {
        Sheet sheet;
        sheet.append(collidingSheet);
        // Every document inlined both ways; what the inliner wrote, in all.
        auto inlineAll = [&](char const* when) {
            std::string written;
            for (auto const& [name, html] : collidingDocuments) {
                auto const [inlined, plain] = bothWays(sheet, html);
                EXPECT_EQ(inlined, plain) << name << when << change;
                written += inlined;
            }
            return written;
        };
        std::string const before = inlineAll(" before ");
        sheet.append(change);
        std::string const after = inlineAll(" after ");
        // Each change but the last reaches some element.
        if (change != "i{x:1}") {
            EXPECT_NE(after, before) << change;
        }
    }
}

// Threads inlining one sheet at once, each into its own documents: each
// run writes what the plain way writes.
TEST(InlineReference, ThreadsInliningOneSheetAtOnce)
{
    Sheet sheet;
    sheet.append(collidingSheet);
    std::vector<std::string> expected;
    {
        Sheet reference;
        reference.append(collidingSheet);
        for (auto const& [name, html] : collidingDocuments) expected.push_back(bothWays(reference, html).second);
    }
    constexpr size_t threads = 4;
    constexpr size_t runs = 12;
    std::vector<std::vector<std::string>> results(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (size_t run = 0; run < runs; ++run) {
                auto document = CssTest::fragment(collidingDocuments[(run + t) % collidingDocuments.size()].second);
                sheet.inlinize(document);
                results[t].push_back(document.content());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (size_t t = 0; t < threads; ++t) {
        ASSERT_EQ(results[t].size(), runs);
        for (size_t run = 0; run < runs; ++run) {
            EXPECT_EQ(results[t][run], expected[(run + t) % collidingDocuments.size()]) << t << " " << run;
        }
    }
}

} // namespace
