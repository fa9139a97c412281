// The census behind admission's estimate of a request: the outermost
// object's members fall where the parse will read their names, the values
// are the values the parse's cost measure counts, and the document's
// strings are looked at as they are written, for their tags and inline
// files. Every count is made by hand from the text.

#include "app/census.h"

#include "json/tokenizer.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Tokenizer;

namespace {

// The census of exactly the bytes of `text` (a heap block of that size, so
// that a read past its end is caught by the address sanitizer).
Census census(std::string const& text, size_t stop = Census::unbounded)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return Census::count(bytes.get(), text.size(), stop);
}

// A request whose document has one block of `type` with `content` (as
// written in JSON, quotes included) and `data`.
std::string request(std::string const& type, std::string const& content, std::string const& data = "{}")
{
    return R"({"mime":{"subject":"s","content":{"blocks":[{"type":")" + type + R"(","content":)" + content +
           R"(}]}},"data":)" + data + "}";
}

// The member names that the parse reads as "data", "mime" or "body", or as
// none of them, however they are written: escapes decoded, and cut at a
// NUL as the library cuts a name.
TEST(Census, PlacesMembersByTheNamesTheParseReads)
{
    enum Part { data, document, other };
    struct Case {
        char const* name;
        Part part;
    };
    Case const cases[] = {
        {R"("mime")", document},
        {R"("m\u0069me")", document},
        {R"("\u006D\u0069\u006d\u0065")", document},
        {R"("\u0062ody")", document},
        {R"("mime\u0000x")", document},
        {R"('mime')", document},
        {R"("d\u0061ta")", data},
        {R"("data\u0000\u0000")", data},
        {R"("d\/ata")", other},
        {R"("\u0000mime")", other},
        {R"("mimex")", other},
        {R"("m\u0069mex")", other},
        {R"("MIME")", other},
        {R"("mim\u00e9")", other},
        {R"("dat")", other},
        {R"("m\u006")", other},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Census const counted = census(std::string("{") + c.name + R"(:[1,2,3],"x":0})");
        Census::Part const* parts[] = {&counted.data, &counted.document, &counted.other};
        EXPECT_EQ(parts[c.part]->scalars, c.part == other ? 4u : 3u);
        EXPECT_EQ(parts[c.part]->arrays, 1u);
    }
}

// The tags of the document's strings as they are written: every "<" of a
// string of the document but its inline files; strings elsewhere count
// none, whatever they hold.
TEST(Census, CountsTheTagsOfTheDocumentsStrings)
{
    struct Case {
        char const* content;
        uint64_t tags;
    };
    Case const cases[] = {
        {"plain words", 0},
        {"<b>x</b>", 2},
        {"before <p>inside</p> after", 2},
        {"a < b", 1},
        {R"(<a href=\"x\" title=\"a<b\">link</a>)", 3},
        // Written with JSON escapes, markup is the same markup; an escaped
        // backslash begins no escape.
        {R"(\u003cb>x\u003C/b>)", 2},
        {R"(\\u003cb>)", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        std::string const content = std::string("\"") + c.content + "\"";
        Census const counted = census(request("html", content, R"({"x":)" + content + "}"));
        EXPECT_EQ(counted.tags, c.tags);
        // The same string in the data, or in another member, counts none.
        Census const elsewhere = census(R"({"mime":{"subject":"s"},"pad":)" + content + R"(,"data":{"x":)" + content +
                                        "}}");
        EXPECT_EQ(elsewhere.tags, 0u);
    }
}

TEST(Census, CountsTheDocumentsInlineFiles)
{
    std::string const file(1000, 'A');
    Census const counted = census(
        R"({"mime":{"attachments":[{"name":"a.bin","data":")" + file + R"("},{"name":"b.bin","d\u0061ta":")" + file +
        R"("}],"embedded":[{"data":"<b>x</b>"}],"content":{"blocks":[{"type":"text","content":"<b>data</b>"}]}},)"
        R"("data":{"data":"not a file"},"pad":{"data":")" + file + R"("}})");
    EXPECT_EQ(counted.inlineBytes, 2000u + 8u);
    // An inline file holds no tags.
    EXPECT_EQ(counted.tags, 2u);
}

// What the census keeps does not grow with the body: a body of many
// distinct member names, templates and tags is counted as any other.
TEST(Census, CountsLargeBodiesOfManyPiecesExactly)
{
    std::string strings;
    for (int i = 0; i < 20000; ++i) {
        if (i > 0) strings += ',';
        strings += "\"{assign 1 to $a" + std::to_string(1000000 + i) + "}<b>\"";
    }
    Census const counted = census(R"({"mime":{"subject":"s","x":[)" + strings + "]}}");
    EXPECT_EQ(counted.document.strings, 20001u);
    EXPECT_EQ(counted.tags, 20000u);
    EXPECT_EQ(counted.document.arrays, 1u);
}

// Stops and broken texts: the census ends, and counts nothing past the end.
TEST(Census, EndsWithItsText)
{
    for (std::string const& text : {std::string(R"({"data":{"v":"abc)"), std::string(R"({"mime":{"s":"{$v)"),
                                   std::string(R"({"mime":{"s":"<a x=)"), std::string(R"({"m\u00)"),
                                   std::string(R"({"data":{"v":"abc"},"mime":{"s":"{$)")}) {
        SCOPED_TRACE(text);
        Census const counted = census(text);
        EXPECT_EQ(counted.values(), Tokenizer::cost(text.data(), text.size()).values);
        EXPECT_LE(counted.tags, text.size());
    }
    EXPECT_EQ(census("[1,2,3,4,5]", 2).values(), 3u);
}

// Hostile bodies, made from valid requests: the census reads every one to
// its end (or its stop) within the body's bytes, and counts the values
// the parse's cost measure counts.
TEST(Census, CountsMutatedBodies)
{
    std::vector<std::string> const corpus = {
        request("html", R"("{foreach $a as $x}{foreach $x as $y}<b class=\"c\">{$y}</b>{/foreach}{/foreach}")",
                R"({"a":[[1,2],[3]],"v":"\u0041"})"),
        request("text", R"("<p>{\u0024v}{$v|upper} {literal}{$v}{/literal} \u003ci id>x\u003c/i></p>")",
                R"({"v":"0123456789"})"),
        R"({"mime":{"attachments":[{"data":"QUJD"}],"subject":"{if $x}{$x}{else}-{/if}"},"data":{"x":[1,{"y":2}]}})",
    };
    Mutator mutator(corpus, 11,
                    {.tokens = {"{", "}", "{foreach $a as $x}", "{/foreach}", "{foreachelse}", "$", "\\u", "\\u003c",
                                "<", ">", "\"", "'", "{literal}", "{ ", "<script>", "<!--"}});
    for (int i = 0; i < 3000; ++i) {
        std::string const text = mutator.next();
        Census const counted = census(text);
        ASSERT_EQ(counted.values(), Tokenizer::cost(text.data(), text.size()).values) << text;
    }
}

} // namespace
