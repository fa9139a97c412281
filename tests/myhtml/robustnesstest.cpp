// Hostile markup for the source-preserving editor: texts derived from valid
// ones by truncating, flipping bits, splicing, inserting the syntax's own
// pieces and nesting. Parsing never fails; an untouched tree writes its text
// back byte for byte; whatever is read can be walked, edited, removed from
// and written, in both output modes, and the output reads again.

#include "html/nesting.h"
#include "myhtml/attribute.h"
#include "myhtml/fragment.h"
#include "support.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Quillmere::MyHTML;
using Glimmerant::Testing::Mutator;

namespace {

std::vector<std::string> markup()
{
    return {
        "<p>a</p>",
        "<P CLASS=x ID=\"y\" title='z'>a&amp;b</P>",
        "<table><tr><td class=a>1</td><td>2</td></tr></table><p>x</p>",
        "<b>x<p>y</b>z</p><a href=1>q<div>r</a>s</div>",
        "<table>foster<tr><td>1</td></tr></table>",
        "<!--[if mso]><table width=\"600\"><tr><td><a href=\"u\">x</a></td></tr></table><![endif]--><div>y</div>",
        "<!--[if !mso]><!-- --><p>Not for Outlook</p><!--<![endif]-->",
        "<svg viewBox=\"0 0 1 1\"><use xlink:href=\"#a\"/><![CDATA[c]]><foreignObject><p>x</p></foreignObject></svg>",
        "<style>p > a { color: red }</style><script>if (a < b) x('</p>');</script><textarea>\n</p></textarea>",
        "<html lang=en><head><title>T</title></head><body class=b>doc<template><td>t</td></template></body></html>",
        "<select><option>a<optgroup><option>b</select><form><input name=x></form><frameset>",
        "<p>caf\xc3\xa9 \xf0\x9f\x98\x80 &eacute; &#x1F600; &#0; &#xD800;</p>",
    };
}

std::vector<std::string> const pieces = {
    "<", ">", "</", "/>", "<!--", "-->", "--!>", "<!", "<![endif]", "[if mso]>", "<![endif]-->", "<?", "?>",
    "<![CDATA[", "]]>", "&", "&amp;", "&#", "&#x", "&nbsp", "\"", "'", "=", " href=", "<p>", "</p>", "<table>",
    "<td>", "<tr>", "</table>", "<b>", "</b>", "<a href=x>", "</a>", "<html>", "<body>", "<head>", "<script>",
    "</script>", "<style>", "<title>", "<template>", "</template>", "<svg>", "<math>", "<plaintext>", "<!DOCTYPE html>",
    std::string("\0", 1), "\xC3", "\xFF\xFE", "\r\n", "<frameset>", "<select>", "<option>", "<isindex>", "<image>",
};

std::vector<Mutator::Nest> const nests = {
    {"<div>", "</div>"}, {"<table><tr><td>", "</td></tr></table>"}, {"<b>", ""}, {"<!--[if mso]>", "<![endif]-->"},
    {"<a href=x>", "</a>"}, {"<p>", ""}, {"<svg>", "</svg>"},
};

// Edits every kind of node the way the link and comment rewriting does, and
// removes some; then writes the result in both modes.
std::string exercise(Fragment& fragment, size_t seed)
{
    size_t index = seed;
    fragment.traverse([&index](Node& node) {
        ++index;
        if (node.isElement()) {
            if (index % 3 == 0) Attribute(node, "href") = "https://example.com/?a=1&b=\"2\"";
            if (index % 3 == 1) Attribute(node, "class") = nullptr;
        } else if (index % 2 == 0) {
            node.setNodeValue(node.isComment() ? "[if mso]>x-->y<![endif]" : "t&<\xC2\xA0");
        }
        (void)node.textContent();
        if (index % 11 == 0) node.remove();
        return true;
    });
    fragment.whole(true);
    (void)fragment.source();
    fragment.whole(false);
    return fragment.source();
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(markup(), seed, {.tokens = pieces, .nests = nests});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        Fragment fragment(text);
        EXPECT_EQ(fragment.source(), text);
        std::string const written = exercise(fragment, i);
        Fragment again(written);
        EXPECT_EQ(again.source(), written);
        exercise(again, i + 1);
        if (::testing::Test::HasFailure()) return;
    }
}

std::string repeat(std::string const& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

} // namespace

TEST(MyHtmlRobustness, MutatedMarkup1) { run(1, 3000); }
TEST(MyHtmlRobustness, MutatedMarkup2) { run(2, 3000); }
TEST(MyHtmlRobustness, MutatedMarkup3) { run(3, 3000); }

TEST(MyHtmlRobustness, EveryPrefix)
{
    for (std::string const& text : markup()) {
        for (size_t size = 0; size <= text.size(); ++size) {
            Fragment fragment(text.substr(0, size));
            EXPECT_EQ(fragment.source(), text.substr(0, size));
            exercise(fragment, size);
        }
    }
}

TEST(MyHtmlRobustness, DeepNestingStaysOffTheStack)
{
    // The HTML5 tree builder bounds no depth; the editor walks, edits and
    // writes such trees without recursion, and frees them at once. (The
    // scan keeps them out of the service: judged without limits here.)
    size_t const deep = 30000;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    for (std::string const& text : {
             repeat("<div>", deep) + "x" + repeat("</div>", deep),
             repeat("<table><tr><td>", deep / 3),
             repeat("<b a=1><i>", 100) + repeat("<p>x", 100),
         }) {
        Fragment fragment(text, Quillmere::Html::Nesting::judge(text, none, none));
        EXPECT_EQ(fragment.source(), text);
        exercise(fragment, 0);
    }
}
