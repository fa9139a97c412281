// The count of what a piece of HTML is made of, as the HTML5 tokenizer
// reads it: start tags, their attributes, runs of text and comments,
// counted by hand for each text.

#include "html/nesting.h"
#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "html/nestingtokenizer.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Quillmere::Html::Nesting;

TEST(NestingCount, CountsTagsAttributesTextsAndComments)
{
    struct Case {
        std::string html;
        size_t elements, attributes, texts, comments;
    };
    Case const cases[] = {
        {"", 0, 0, 0, 0},
        {"plain", 0, 0, 1, 0},
        {"<b>x</b><b>x</b>", 2, 0, 2, 0},
        {"<br/><img src=x alt>", 2, 2, 0, 0},
        // Attributes without values, quoted values holding ">" and "=".
        {"<i class id title>x</i>", 1, 3, 1, 0},
        {R"(<a title="a>b" href='c=d' x = y>z</a>)", 1, 3, 1, 0},
        // Comments and declarations, between texts.
        {"a<!-- <b> -->b<!DOCTYPE html><?x?>", 0, 0, 2, 3},
        // Text elements: their text holds no tags.
        {"<title><b>t</b></title><textarea><i></textarea>", 2, 0, 2, 0},
        {"<style>p{}</style><script>a<b>c</script><xmp><p></xmp>", 3, 0, 3, 0},
        {"<plaintext><b>x</b></plaintext>", 1, 0, 1, 0},
        // A "<" that opens no tag is text; a tag the text ends inside is
        // dropped.
        {"1 < 2 <3", 0, 0, 1, 0},
        {"x<p class=", 0, 0, 1, 0},
        {"</p>", 0, 0, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.html);
        Nesting::Parts const parts = Nesting::count(c.html);
        EXPECT_EQ(parts.elements, c.elements);
        EXPECT_EQ(parts.attributes, c.attributes);
        EXPECT_EQ(parts.texts, c.texts);
        EXPECT_EQ(parts.comments, c.comments);
    }
}

// The parts as the tokenizer reads them whole (names, the work charged,
// character references): what a count must give, since it reads in a
// lighter way for speed.
Nesting::Parts readWhole(std::string const& text)
{
    using namespace Quillmere::Html::Internal;
    NestingNames names;
    NestingTally tally(Nesting::unbounded, Nesting::unbounded, Nesting::unbounded);
    NestingTokenizer tokens(text, names, tally);
    Nesting::Parts parts;
    Token token;
    while (true) {
        tokens.next(token);
        parts.comments += token.passed;
        if (token.kind == Token::Eof) return parts;
        if (token.kind == Token::Text) ++parts.texts;
        if (token.kind != Token::Start) continue;
        ++parts.elements;
        parts.attributes += token.attributes.size();
        std::string_view const spelled = spelling(token.tag);
        switch (token.tag) {
        case Title:
        case Textarea: tokens.state(NestingTokenizer::State::Rcdata, spelled); break;
        case Style:
        case Xmp:
        case Iframe:
        case Noembed:
        case Noframes: tokens.state(NestingTokenizer::State::Rawtext, spelled); break;
        case Script: tokens.state(NestingTokenizer::State::Script, spelled); break;
        case Plaintext: tokens.state(NestingTokenizer::State::Plaintext, {}); break;
        default: break;
        }
    }
}

// Markup of every kind the count tells apart, mutated: the count gives what
// the tokenizer gives reading it whole, text elements (in any case) and
// tags the text ends inside included.
TEST(NestingCount, CountsAsTheTokenizerReadsWhole)
{
    Glimmerant::Testing::Mutator mutator(
        {"<b>x</b><i class id title>y</i>", R"(<a title="a>b" href='c=d' x = y>z</a>)",
         "a<!-- <b> -->b<!DOCTYPE html><?x?></>", "<TITLE><b>t</b></Title><TextArea><i></textarea>x",
         "<style>p{}</style><script>a<!--<script>b</script>--><b>c</script><xmp><p></xmp>",
         "<iframe><b></iframe><noembed><i></noembed><noframes><u></noframes><plaintext><b>x",
         "<svg><![CDATA[x]]><title><b></title></svg>&amp;&#x41;"},
        7, {.tokens = {"<", ">", "</", "/>", "<!--", "-->", "=", "\"", "'", " x", "<title>", "</title>", "<script>",
                       "</script>", "<style>", "<SCRIPT ", std::string("\0", 1), "&"}});
    for (int i = 0; i < 4000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        Nesting::Parts const counted = Nesting::count(text);
        Nesting::Parts const whole = readWhole(text);
        ASSERT_EQ(counted.elements, whole.elements);
        ASSERT_EQ(counted.attributes, whole.attributes);
        ASSERT_EQ(counted.texts, whole.texts);
        ASSERT_EQ(counted.comments, whole.comments);
    }
}

} // namespace
