// The count of what a piece of HTML is made of, as the HTML5 tokenizer
// reads it: start tags, their attributes, runs of text and comments,
// counted by hand for each text.

#include "html/nesting.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
