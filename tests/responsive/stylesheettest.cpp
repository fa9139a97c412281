// The built-in stylesheets: which entry a document version takes, the texts
// compiled into the program as they stand in the source tree, readable and
// compact forms that hold the same rules (none of them dropped by the CSS
// engine), and what inlining each entry gives the elements the blocks
// write.

#include "css/stylesheet.h"
#include "html/document.h"
#include "html/element.h"
#include "responsive/stylesheet.h"
#include "responsive/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using Quillmere::Responsive::Stylesheet;
using Quillmere::Responsive::Version;
using Sheet = Quillmere::CSS::Stylesheet<Quillmere::Html::Dom::Document, Quillmere::Html::Dom::Node>;

namespace {

// A stylesheet file of the source tree.
std::string source(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/../../src/responsive/stylesheets/" + name,
                       std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The entries by the name of their files, with a version that selects each.
struct Entry {
    char const* name;
    uint64_t version;
    bool split;
};

Entry const entries[] = {{"17", 17, false}, {"18", 18, false}, {"19", 19, false},
                         {"26", 26, true},  {"27", 27, true},  {"current", 28, true}};

Stylesheet::Version const& entry(uint64_t version)
{
    return Stylesheet::instance().version(Version(version));
}

// The CSS text with white space reduced to what separates words, and the
// short forms the compact texts use written out the same way in both.
std::string normal(std::string text)
{
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    text = std::regex_replace(text, std::regex(R"( ?([{};:,>()]) ?)"), "$1");
    text = std::regex_replace(text, std::regex(R"(([^\w.#-]0)px)"), "$1");
    text = std::regex_replace(text, std::regex(R"((border|outline):none)"), "$1:0");
    text = std::regex_replace(text, std::regex(R"(#([0-9a-fA-F])\1([0-9a-fA-F])\2([0-9a-fA-F])\3\b)"), "#$1$2$3");
    text = std::regex_replace(text, std::regex(R"(;\})"), "}");
    return text;
}

// Where two texts first differ, with some context.
std::string difference(std::string const& a, std::string const& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return "";
    size_t const from = at < 40 ? 0 : at - 40;
    return a.substr(from, 80) + "\n   vs\n" + b.substr(from, 80);
}

// The number of top-level blocks (rules and at-rules) of a CSS text without
// comments.
size_t blocks(std::string const& text)
{
    size_t count = 0;
    int depth = 0;
    for (char c : text) {
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) ++count;
    }
    return count;
}

} // namespace

TEST(Stylesheet, EntryOfADocumentVersion)
{
    // Each readable text from 18 on opens with the first document version
    // it serves; 17 has no such comment.
    struct Case {
        uint64_t version;
        char const* opening;
    };
    Case const cases[] = {
        {0, nullptr},    {17, nullptr},   {18, "18"}, {19, "19"}, {20, "20"},
        {26, "20"},      {27, "27"},      {28, "28"}, {Version().value(), "28"},
        {std::numeric_limits<uint64_t>::max(), "28"},
    };
    for (Case const& test : cases) {
        std::string const& text = entry(test.version).whole().readable();
        if (test.opening == nullptr) {
            EXPECT_EQ(text.rfind("/* Client resets */", 0), 0u) << test.version;
        } else {
            std::string const opening = std::string("/* Built-in stylesheet of responsive documents from document "
                                                    "version ") +
                                        test.opening + " on */";
            EXPECT_EQ(text.rfind(opening, 0), 0u) << test.version << ": " << text.substr(0, 90);
        }
    }
}

TEST(Stylesheet, TextsAsInTheSourceTree)
{
    for (Entry const& each : entries) {
        Stylesheet::Version const& table = entry(each.version);
        std::string const rules = source(std::string("rules-") + each.name + ".css");
        std::string const compact = source(std::string("rules-") + each.name + ".min.css");
        if (!each.split) {
            EXPECT_EQ(table.whole().readable(), rules) << each.name;
            EXPECT_EQ(table.whole().compact(), compact) << each.name;
            EXPECT_TRUE(table.mediaQueries().readable().empty()) << each.name;
            EXPECT_TRUE(table.mediaQueries().compact().empty()) << each.name;
            continue;
        }
        std::string const media = source(std::string("media-") + each.name + ".css");
        std::string const mediaCompact = source(std::string("media-") + each.name + ".min.css");
        EXPECT_EQ(table.mediaQueries().readable(), media) << each.name;
        EXPECT_EQ(table.mediaQueries().compact(), mediaCompact) << each.name;
        EXPECT_EQ(table.whole().readable(), media + rules) << each.name;
        EXPECT_EQ(table.whole().compact(), mediaCompact + compact) << each.name;
    }
}

TEST(Stylesheet, ReadableAndCompactHoldTheSameRules)
{
    for (Entry const& each : entries) {
        Stylesheet::Version const& table = entry(each.version);
        for (auto const* helper : {&table.whole(), &table.mediaQueries()}) {
            Sheet readable;
            readable.append(helper->readable());
            Sheet compact;
            compact.append(helper->compact());
            EXPECT_EQ(difference(normal(readable.toString()), normal(compact.toString())), "") << each.name;
            // The engine keeps every rule: none has a selector it drops.
            EXPECT_EQ(compact.rules().size() + compact.atBlocks().size(), blocks(helper->compact())) << each.name;
        }
        // The rules that are inlined are the compact style rules alone.
        EXPECT_GT(table.parsed().rules().size(), 100u) << each.name;
        EXPECT_EQ(table.parsed().atBlocks().size(), each.split ? 0u : 1u) << each.name;
    }
}

namespace {

// What the blocks write, in a page of their tables.
char const page[] = R"(<html><body><table class="body"><tr><td><table class="container"><tr><td>
<table class="row"><tr><td class="wrapper" id="wrapper">x</td><td class="wrapper last" id="last">y</td></tr></table>
<img id="picture" src="a.png">
<table class="button"><tr><td id="button"><a href="#">b</a></td></tr></table>
<table class="tiny-button"><tr><td id="tiny"><a href="#">t</a></td></tr></table>
<table id="backgroundTable"><tr><td>z</td></tr></table>
<p id="text">P</p>
<table class="show-for-small" id="small"><tr><td>s</td></tr></table>
<table class="row"><tr><td class="expander" id="expander"></td></tr></table>
</td></tr></table></td></tr></table></body></html>)";

// The "style" attribute of the element whose id is `id`.
std::string style(Quillmere::Html::Dom::Document const& document, char const* id)
{
    std::string found = "(no element)";
    document.traverse([&](Quillmere::Html::Dom::Node& node) {
        if (node.node()->type != XML_ELEMENT_NODE) return true;
        auto const attribute = node.attribute("id");
        if (!attribute.existed() || attribute.value() == nullptr || std::string(attribute.value()) != id) return true;
        auto const style = node.attribute("style");
        found = style.existed() && style.value() != nullptr ? style.value() : "";
        return false;
    });
    return found;
}

} // namespace

TEST(Stylesheet, WhatEachEntryGivesTheBlocks)
{
    // The differences between the versions, as their description gives
    // them: each case is an element, the versions whose rules give it a
    // declaration, and that declaration as the inliner writes it.
    struct Case {
        char const* id;
        char const* declaration;
        std::vector<uint64_t> with;
    };
    std::vector<uint64_t> const all = {17, 18, 19, 26, 27, 28};
    Case const cases[] = {
        {"picture", "display:block", all},
        {"picture", "width:auto", {17, 18, 19, 26}},
        {"picture", "height:auto", {18, 19, 26}},
        {"wrapper", "padding:0 20px 0 0", {17, 18, 26, 27, 28}},
        {"last", "padding-right:0", all},
        {"tiny", "padding:5px 0 4px", {17, 18}},
        {"button", "text-align:center", all},
        // An id selector finds its element whatever the letter case.
        {"backgroundTable", "width:100%!important", all},
        {"text", "color:#222", {17}},
        {"small", "display:none", all},
        {"small", "mso-hide:all", {18, 19, 26, 27, 28}},
        {"small", "visibility:hidden", {26, 27, 28}},
        {"expander", "visibility:hidden", all},
    };
    for (uint64_t version : all) {
        Quillmere::Html::Dom::Document document(page, sizeof(page) - 1, "utf-8", true);
        entry(version).inlinize(document);
        for (Case const& test : cases) {
            bool const expected = std::find(test.with.begin(), test.with.end(), version) != test.with.end();
            std::string const found = style(document, test.id);
            EXPECT_EQ(found.find(test.declaration) != std::string::npos, expected)
                << "version " << version << ", #" << test.id << " " << test.declaration << " in: " << found;
        }
    }
}
