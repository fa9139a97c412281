// The reader that prices markup before any parser reads it counts at least
// what the parsers build: for whole texts, for a template's output read in
// pieces with the values it writes standing apart, and for a loop's body
// read once and known to build the same each time. The trees are the real
// parsers' (Gumbo through the editor, libxml2), read from the whole output.

#include "html/markupreader.h"
#include "support/markuptrees.h"
#include "support/mutator.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::Html::MarkupReader;

namespace {

using Parser = MarkupReader::Parser;

using TestSupport::MarkupTrees::Tree;
using TestSupport::MarkupTrees::built;

// Markup of every kind the outline follows or gives up on.
std::vector<std::string> const corpus = {
    "<p>Hello <b>x</b>, <a href=\"https://e.org/a?b=c\" title='t'>link</a></p><p>more<br/>text</p>",
    "<table width=600><tr><td class=a>x<b>y</b></td><td>z</td></tr><tr><td><img src=a alt></td></tr></table>",
    "<table><td>x<td>y<tr><td>z</table><table><col><colgroup><col></colgroup><tbody><tr><th>h</th></tr></tbody>",
    "<ul><li>a<li>b<li><b>c</b></ul><dl><dt>t<dd>d<dt>u</dl><h1>x<h2>y</h1>",
    "<div><span>a</span><p>b<div>c</div></p></div></p></br><p>x</P>",
    "<title><b>t</b></title><textarea><i></textarea><style>p{}</style><script>a<b>c</script><xmp><p></xmp>",
    "<b><p>x</b>y</p><i><div>z</i></div><a><a>q</a>",
    "<svg><title><b>x</b></title></svg><select><title><b>y</b></select><math><mi>z</mi></math>",
    "<p><b>x<p>y<p>z</b><li>w</li><nobr>a<nobr>b",
    "<!-- c --><!x y><?p q?></ z>a&amp;b<plaintext><b>x",
};

void expectCovers(std::string const& text, MarkupReader::Counts const& counts, Parser parser)
{
    // An empty text is no markup (the document libxml2 reads it into holds
    // a node of its own).
    if (text.empty()) return;
    Tree const tree = built(text, parser);
    char const* const name = parser == Parser::editor ? "Gumbo" : "libxml2";
    EXPECT_LE(tree.nodes, counts.nodes()) << name << " " << ::testing::PrintToString(text);
    EXPECT_LE(tree.elements, counts.tags + counts.made) << name << " " << ::testing::PrintToString(text);
}

TEST(MarkupReader, CountsAWholeTextAsItsParserBuildsIt)
{
    ASSERT_TRUE(Quillmere::XML::available());
    struct Case {
        std::string html;
        Parser parser;
        uint64_t tags, attributes, texts, made;
    };
    Case const cases[] = {
        {"<b>x</b><b>x</b>", Parser::editor, 2, 0, 2, 0},
        {"<i class id title>x</i>", Parser::editor, 1, 3, 1, 0},
        // End tags that make elements, and the parts a table implies.
        {"</p></br>", Parser::editor, 0, 0, 0, 2},
        {"<table><td>x</td></table>", Parser::editor, 2, 0, 1, 2},
        {"<table><col></table>", Parser::editor, 2, 0, 0, 1},
        // In svg and select, title is markup like any other.
        {"<svg><title><b>x</b></title></svg>", Parser::editor, 3, 0, 1, 0},
        {"<select><title><b>x</b></title></select>", Parser::editor, 3, 0, 1, 0},
        // Formatting elements reopened in each paragraph.
        {"<p><b>x<p>y<p>z", Parser::editor, 4, 0, 3, 2},
        // To libxml2 only script and style are raw text.
        {"<textarea><b>x</b></textarea>", Parser::libxml2, 2, 0, 1, 0},
        {"<title><i>y</i></title>", Parser::libxml2, 2, 0, 1, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.html);
        MarkupReader::Counts const counts = MarkupReader::whole(c.html, c.parser);
        EXPECT_GE(counts.tags, c.tags);
        EXPECT_GE(counts.attributes, c.attributes);
        EXPECT_GE(counts.texts, c.texts);
        EXPECT_GE(counts.made, c.made);
        expectCovers(c.html, counts, c.parser);
    }
}

TEST(MarkupReader, CountsMutatedMarkupAtLeastAsItsParsersBuildIt)
{
    ASSERT_TRUE(Quillmere::XML::available());
    Glimmerant::Testing::Mutator mutator(
        corpus, 11, {.tokens = {"<", ">", "</", "/>", "<!--", "-->", "=", "\"", "'", " x", "<p>", "</p>", "<b>",
                                "</b>", "<td>", "</td>", "<tr>", "<table>", "</table>", "<li>", "<a>", "</a>",
                                "<title>", "</title>", "<svg>", "<div>", "</div>", "\n"}});
    for (int i = 0; i < 1500; ++i) {
        std::string const text = mutator.next();
        for (Parser parser : {Parser::editor, Parser::libxml2}) {
            expectCovers(text, MarkupReader::whole(text, parser), parser);
        }
    }
}

// An output that ends inside a tag: the editor's parser drops the tag,
// which the reader follows; libxml2 reads on from where an unclosed value
// began, by rules of its own, and the reader gives up (its scan follows
// them). So for a quoted value after a byte that begins no attribute name,
// which libxml2 skips to the next ">", inside the quotes.
TEST(MarkupReader, CountsATagTheOutputEndsInside)
{
    ASSERT_TRUE(Quillmere::XML::available());
    std::string const texts[] = {
        "<b>x</b><p a=\"b>x<b>y</b><i>z</i>",
        "<p a='b>x<b>y</b>",
        "<p class=a title=\"t",
        "<p a=",
        "<p a",
        "<script a=\"b>x",
        "<p><a /href=\"x>t<b>y</b><i>z</i>\">w</a></p>",
    };
    for (std::string const& text : texts) {
        for (Parser parser : {Parser::editor, Parser::libxml2}) {
            SCOPED_TRACE(text);
            MarkupReader::State state = MarkupReader::start();
            MarkupReader::Counts counts;
            bool const read = MarkupReader::read(text, parser, state, counts, {}, true);
            EXPECT_EQ(read, parser == Parser::editor);
            if (read) expectCovers(text, counts, parser);
        }
    }
}

// A template's output: markup before a value, the value, and markup after
// it; the value read apart stands for itself.
TEST(MarkupReader, CountsAValueWhereItStandsOrGivesUp)
{
    ASSERT_TRUE(Quillmere::XML::available());
    Glimmerant::Testing::Mutator mutator(corpus, 12, {.tokens = {"<", ">", "\"", "'", " ", "=", "<b>", "</b>"}});
    std::vector<std::string> const values = {
        "Ann", "a b c", "x\"y", "'", "<b>bold</b>", "<p>para</p>", "</p>", "<li>i", "a > b", "<!--", "-->", "<a>z</a>",
        "<br>", "<table><tr><td>c</td></tr></table>", "\"><i a b c d>", "<textarea>", ""};
    // Values that finish the end tag of the raw text they stand in, or one
    // that writes nothing where the bytes around it then finish it, or end
    // a comment.
    struct Finishing {
        char const* before;
        char const* value;
        char const* after;
    };
    Finishing const finishing[] = {
        {"<textarea>a</textare", "a", "><b>x</b>"},
        {"<title>a<", "/title", "><b>x</b>"},
        {"<style>p{}</", "style", "><b>x</b>"},
        {"<script>a</scr", "ipt", "><b>x</b>"},
        {"<script>a</scr", "", "ipt><b>x</b><i>y</i>"},
        {"<textarea>a</textare", "", "a><b>x</b><i>y</i>"},
        {"<!--", "", "-> <b>x</b><i>y</i> -->"},
        {"<script><!-", "", "-<b>x</b>--><b>x</b><i>y</i>"},
    };
    for (Finishing const& f : finishing) {
        for (Parser parser : {Parser::editor, Parser::libxml2}) {
            SCOPED_TRACE(std::string(f.before) + "[" + f.value + "]" + f.after);
            MarkupReader::Value const value = MarkupReader::value(f.value, parser);
            std::string const before = f.before;
            MarkupReader::Hole const hole{before.size(), &value};
            MarkupReader::State state = MarkupReader::start();
            MarkupReader::Counts counts;
            if (!MarkupReader::read(before + "x" + f.after, parser, state, counts, {&hole, 1}, true)) continue;
            expectCovers(before + f.value + f.after, counts, parser);
        }
    }
    size_t read = 0;
    for (int i = 0; i < 800; ++i) {
        std::string const before = mutator.next();
        std::string const after = mutator.next();
        std::string const& written = values[static_cast<size_t>(i) % values.size()];
        for (Parser parser : {Parser::editor, Parser::libxml2}) {
            MarkupReader::Value const value = MarkupReader::value(written, parser);
            std::string const text = before + "x" + after;
            MarkupReader::Hole const hole{before.size(), &value};
            MarkupReader::State state = MarkupReader::start();
            MarkupReader::Counts counts;
            if (!MarkupReader::read(text, parser, state, counts, {&hole, 1}, true)) continue;
            ++read;
            expectCovers(before + written + after, counts, parser);
        }
    }
    // Most outputs are read, not given up on.
    EXPECT_GT(read, 400u);
}

// Where the outline gives up, a value that cannot change how the text
// around it is read lets the text with a placeholder for it be counted
// whole: what it builds with the value is never more.
TEST(MarkupReader, AnInertValueBuildsNoMoreThanItsPlaceholder)
{
    ASSERT_TRUE(Quillmere::XML::available());
    struct Case {
        std::string before, after;
        char const* value;
        bool inert;
    };
    Case const cases[] = {
        // Misnested formatting elements, beyond the outline.
        {"<p><b><i>x</b></i> ", "</p>", "Ann Smith", true},
        {"<p><b><i>x</b></i><a href=\"", "\">y</a>", "https://e.org/?a=b&c=d", true},
        {"<p><b><i>x</b></i><a href=\"", "\">y</a>", "a\" onclick=x", false},
        {"<p><b><i>x</b></i>", "", "<b>y</b>", false},
        {"<b><i>x</b></i><p class=", ">y</p>", "a b", false},
        // A title's text is read to its end tag.
        {"<b><i>x</b></i><title>", "</title>", "a\" b='c'", true},
        // svg and math are read otherwise; a select drops most tags.
        {"<svg><b><i>x</b></i></svg>", "", "Ann", false},
        {"<select><option>", "</select>", "Ann", false},
        {"<select><option>a</select><b><i>x</b></i>", "", "Ann", true},
        {"<table><tr><td><select><td><title></select><a href=\"", "\">", "<b>", false},
        // One that writes nothing where the bytes around it meet.
        {"<b><i>x</b></i><script>a</scr", "ipt><b>x</b><i>y</i>", "", false},
        {"<b><i>x</b></i><!--", "-> <b>x</b><i>y</i> -->", "", false},
        {"<b><i>x</b></i><p>a ", " b</p>", "", true},
        // A text of its own between tags: without it, the formatting
        // elements its text reopens are reopened where each later text
        // stands.
        {"<b><i>x</b></i><p>", "</p><ul><li>a<li>b</ul>", "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.before + "[" + c.value + "]" + c.after);
        MarkupReader::Value const value = MarkupReader::value(c.value, Parser::editor);
        MarkupReader::Hole const hole{c.before.size(), &value};
        std::string const text = c.before + "x" + c.after;
        bool const inert = MarkupReader::inert(text, Parser::editor, {&hole, 1});
        EXPECT_EQ(inert, c.inert);
        if (inert) expectCovers(c.before + c.value + c.after, MarkupReader::whole(text, Parser::editor), Parser::editor);
        // libxml2 reads broken UTF-8 by what follows it: never so.
        EXPECT_FALSE(MarkupReader::inert(text, Parser::libxml2, {&hole, 1}));
    }
    Glimmerant::Testing::Mutator mutator(
        corpus, 14, {.tokens = {"<", ">", "\"", "'", " ", "=", "<b>", "</b>", "<i>", "</i>", "<select>", "</select>",
                                "<td>", "<template>", "<input>", "<textarea>", "<title>", "</svg>", "<style>"}});
    std::vector<std::string> const values = {"Ann", "a b c", "x\"y", "'", "a > b", "<!--", "-->", "a=b/c-d!",
                                             "</title>", "</select>", "x&amp;y", std::string(1, '\0'), ""};
    size_t inert = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string const before = mutator.next();
        std::string const after = mutator.next();
        std::string const& written = values[static_cast<size_t>(i) % values.size()];
        MarkupReader::Value const value = MarkupReader::value(written, Parser::editor);
        std::string const text = before + "x" + after;
        MarkupReader::Hole const hole{before.size(), &value};
        if (!MarkupReader::inert(text, Parser::editor, {&hole, 1})) continue;
        ++inert;
        SCOPED_TRACE(::testing::PrintToString(before) + " [" + ::testing::PrintToString(written) + "] " +
                     ::testing::PrintToString(after));
        expectCovers(before + written + after, MarkupReader::whole(text, Parser::editor), Parser::editor);
    }
    EXPECT_GT(inert, 150u);
}

// A loop's body read once, from the state the loop begins in: where it ends
// in that state again, every run builds the same.
TEST(MarkupReader, ABodyThatEndsAsItBeganBuildsTheSameEachTime)
{
    ASSERT_TRUE(Quillmere::XML::available());
    Glimmerant::Testing::Mutator mutator(corpus, 13, {.tokens = {"<", ">", "</p>", "<p>", "<b>", "</b>", "<tr>", "<td>"}});
    size_t repeated = 0;
    for (int i = 0; i < 600; ++i) {
        std::string const before = mutator.next();
        std::string const body = mutator.next().substr(0, 60);
        for (Parser parser : {Parser::editor, Parser::libxml2}) {
            MarkupReader::State state = MarkupReader::start();
            MarkupReader::Counts outside;
            if (!MarkupReader::read(before, parser, state, outside)) continue;
            MarkupReader::State const begun = state;
            MarkupReader::Counts once;
            if (!MarkupReader::read(body, parser, state, once) || !(state == begun)) continue;
            ++repeated;
            MarkupReader::Counts all = outside;
            all += once.times(5);
            std::string text = before;
            for (int k = 0; k < 5; ++k) text += body;
            expectCovers(text, all, parser);
        }
    }
    EXPECT_GT(repeated, 100u);
}

} // namespace
