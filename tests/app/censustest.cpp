// The census that prices a request before it is parsed: the outermost
// object's members fall where the parse will read their names, and the
// document's strings are counted for what their build makes of them, read
// as the build reads them (escapes decoded, templates by their scanner,
// markup by the HTML tokenizer): the markup each writes, as often as its
// loops run, inline files, and the data its templates write. Every count
// is made by hand from the text.

#include "app/census.h"

#include "json/parsed.h"
#include "json/tokenizer.h"
#include "json/value.h"
#include "responsive/documentsettings.h"
#include "support/mutator.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using TestSupport::repeated;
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
// written in JSON, quotes included), the document's members `members`
// (each followed by a comma) before it, and `data`, after the document or
// before it.
std::string request(std::string const& type, std::string const& content, std::string const& data = "{}",
                    std::string const& members = "", bool dataFirst = false)
{
    std::string const document = R"("mime":{)" + members + R"("subject":"s","content":{"blocks":[{"type":")" +
                                 type + R"(","content":)" + content + R"(}]}})";
    return dataFirst ? R"({"data":)" + data + "," + document + "}" : "{" + document + R"(,"data":)" + data + "}";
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

// The markup of the document's strings, as the HTML tokenizer reads it:
// elements (start tags), attributes with a value or without, and runs of
// text and comments; strings elsewhere, and inline files, hold none.
TEST(Census, CountsTheMarkupOfTheDocumentsStrings)
{
    struct Case {
        char const* content;
        uint64_t elements, attributes, texts;
    };
    Case const cases[] = {
        {"plain words", 0, 0, 0},
        {"<b>x</b>", 1, 0, 1},
        {"<b>x</b><b>x</b>", 2, 0, 2},
        {"before <p>inside</p> after", 1, 0, 3},
        // An "=" inside a quoted value is no attribute.
        {R"(<a href=\"x\" title=\"a=b\">link</a>)", 1, 2, 1},
        // Attributes without values, and a ">" inside a quoted value.
        {"<i class id title>x</i><i class id title>x</i>", 2, 6, 2},
        {R"(<a title=\"a>b\" href=x>y</a>)", 1, 2, 1},
        // Markup written with JSON escapes is the same markup.
        {R"(\u003cb>x\u003c/b>\u003cb>x\u003c/b>)", 2, 0, 2},
        {R"(\u003ci class=\u0022a\u0022>x\u003c/i>)", 1, 1, 1},
        // A comment is a node of text; a script's text holds no tags.
        {"<!-- note --><br/>", 1, 0, 1},
        {R"(<script>if (a<b) x = \"<b>\";</script><b>y</b>)", 2, 0, 2},
        // A "<" that opens no tag is text; a tag the text ends inside is
        // dropped.
        {"a < b", 0, 0, 1},
        {"<p>open", 1, 0, 1},
        {"<p", 0, 0, 0},
        {"x<", 0, 0, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        std::string const content = std::string("\"") + c.content + "\"";
        Census const counted =
            census(R"({"mime":{"content":{"blocks":[{"type":"html","content":)" + content + R"(}]}},"pad":)" + content +
                   R"(,"data":{"x":)" + content + "}}");
        EXPECT_EQ(counted.markup.elements, c.elements);
        EXPECT_EQ(counted.markup.attributes, c.attributes);
        EXPECT_EQ(counted.markup.texts, c.texts);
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
    // An inline file is no markup.
    EXPECT_EQ(counted.markup.elements, 1u);
}

// What the templates write: each data member's bytes as written (quotes
// included) for every variable that names it, as the template's scanner
// reads the variables; the data may come before the document or after it.
TEST(Census, CountsWhatTheTemplatesWriteOfTheData)
{
    std::string const blocks =
        R"("content":{"blocks":[{"type":"text","content":"<p>{$big} and {$big|upper}</p>"},)"
        R"({"type":"heading","content":"{if $small}{$small}{/if} {$missing} {$big.part} $5 {$Big}"}]})";
    std::string const data = R"({"small":"12345","big":")" + std::string(1000, 'b') + R"(","other":[1,2]})";
    // "big" is named three times (its value 1002 bytes with its quotes),
    // "small" twice (7 bytes); "missing" and "Big" name no member.
    uint64_t const written = 3 * 1002 + 2 * 7;
    EXPECT_EQ(census(R"({"mime":{)" + blocks + R"(},"data":)" + data + "}").written, written);
    EXPECT_EQ(census(R"({"data":)" + data + R"(,"body":{)" + blocks + "}}").written, written);
    // Names written with escapes are read as the parse reads them.
    EXPECT_EQ(census(R"({"data":{"sm\u0061ll":"12345"},"m\u0069me":{)" + blocks + "}}").written, 2u * 7u);
    // Variables of strings outside the document write nothing.
    EXPECT_EQ(census(R"({"data":)" + data + R"(,"pad":"{$big}{$big}"})").written, 0u);
    // Nothing to write, or nothing named.
    EXPECT_EQ(census(R"({"mime":{)" + blocks + "}}").written, 0u);
    EXPECT_EQ(census(R"({"mime":{"subject":"Hi"},"data":)" + data + "}").written, 0u);
}

// The template language as its scanner reads it, in the document's syntax
// version: variables written with escapes, literal blocks, and the pieces
// that only one version reads as literal text.
TEST(Census, ReadsTemplatesAsTheirScannerDoes)
{
    std::string const data = R"({"v":"0123456789"})";
    struct Case {
        int version;
        char const* content;
        uint64_t written;
    };
    Case const cases[] = {
        // "$" and "v" written as escapes: the same variable twice.
        {28, R"(<p>{\u0024v}{$\u0076}</p>)", 2 * 12},
        {28, "{literal}{$v}{/literal}", 0},
        // "{" and a blank is literal text to the end of the tag in version
        // 1, and only those two bytes in version 2.
        {28, "{ {$v} }", 12},
        {20, "{ {$v} }", 0},
        {20, "{$v}", 12},
        // A tag the scanner has no token for fails the template, which
        // then writes itself as it stands: no variable.
        {28, "{x}{$v}", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " in version " + std::to_string(c.version));
        std::string const version = R"("version":)" + std::to_string(c.version) + ",";
        EXPECT_EQ(census(request("text", std::string("\"") + c.content + "\"", data, version)).written, c.written);
    }
}

// A template loop writes its body once for each item of what it runs
// over, loops within loops as often as all their items together, and a
// variable inside as often; a loop's own item writes the items it runs
// over, once in all for each run of the loops around it. The body's own
// text is written again for every run after the first (its first is the
// document's own string). A template with more than variable tags might
// not compile, and then writes itself as it stands: its tags are text
// then, and the most of either reading counts.
TEST(Census, CountsLoopsForEachItem)
{
    struct Case {
        char const* name;
        std::string content, data;
        uint64_t elements, attributes, texts, written;
    };
    Case const cases[] = {
        // Four items; "<p>end</p>" outside the loop is written once. The
        // item writes the whole list once (24 bytes as written).
        {"items", R"({foreach $items as $item}<b class=\"x\">{$item}</b>{/foreach}<p>end</p>)",
         R"({"items":[1,[2,3],{"a":4},"five"],"other":{"a":1,"b":2}})", 5, 4, 5, 24 + 3 * 17},
        {"in", R"({foreach $item in $items}<b>{$item}</b>{/foreach})", R"({"items":[1,2,3]})", 3, 0, 3, 7 + 2 * 7},
        // A data member inside a loop of ten: written ten times (22 bytes
        // each with its quotes).
        {"member in a loop", R"({foreach $items as $i}<p>{$v}</p>{/foreach})",
         R"({"items":[1,2,3,4,5,6,7,8,9,10],"v":"01234567890123456789"})", 10, 0, 10, 220 + 9 * 7},
        // A loop over the items of another's: two lists of ten.
        {"nested", R"({foreach $a as $x}{foreach $x as $y}<b>x</b>{/foreach}{/foreach})",
         R"({"a":[[1,2,3,4,5,6,7,8,9,10],[1,2,3,4,5,6,7,8,9,10]]})", 20, 0, 20, 19 * 8},
        // Two loops of their own: 2 times 3; the outer item ("[1,2]", 5
        // bytes) written once for each of the inner loop's three runs.
        {"independent", R"({foreach $a as $x}{foreach $b as $y}<i>{$x}</i>{/foreach}{/foreach})",
         R"({"a":[1,2],"b":[1,2,3]})", 6, 0, 6, 15 + 5 * 7},
        // Three levels of item: 2, then the most of one of those (2), then
        // the most of one of theirs (3).
        {"three deep",
         R"({foreach $a as $x}{foreach $x as $y}{foreach $y as $z}<b>x</b>{/foreach}{/foreach}{/foreach})",
         R"({"a":[[[1,2],[3,4,5]],[[6]]]})", 12, 0, 12, 11 * 8},
        // Into a member: the most items of what lies one level in.
        {"steps", R"({foreach $a.list as $x}<b>x</b>{/foreach})", R"({"a":{"list":[1,2,3],"other":[1,2,3,4,5]}})", 5,
         0, 5, 4 * 8},
        // A key writes the names of what the loop runs over (at most its
        // bytes as written) or a number for each item (at most 20 bytes);
        // "{foreachelse}" is written once, outside.
        {"key", R"({foreach $items as $k => $v}<b>{$k}</b>{/foreach})", R"({"items":{"a":1,"b":2}})", 2, 0, 3,
         13 + 2 * 20 + 7},
        {"else", R"({foreach $none as $x}<b>x</b>{foreachelse}<i>y</i>{/foreach})", R"({"none":[]})", 2, 0, 5, 0},
        // No items, or no member of that name: the body counts once.
        {"missing", R"({foreach $missing as $x}<b>x</b>{/foreach})", "{}", 1, 0, 3, 0},
        // A loop the text leaves open runs to its end.
        {"open", R"(<p>a</p>{foreach $items as $x}<b>x</b>)", R"({"items":[1,2,3]})", 4, 0, 4, 2 * 8},
        // Markup written with escapes in a loop is the same markup.
        {"escaped", R"({foreach $items as $x}\u003cb>x\u003c/b>{/foreach})", R"({"items":[1,2,3]})", 3, 0, 3, 2 * 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const content = "\"" + c.content + "\"";
        for (bool const dataFirst : {false, true}) {
            std::string const text = request("html", content, c.data, "", dataFirst);
            Census const counted = census(text);
            EXPECT_EQ(counted.markup.elements, c.elements);
            EXPECT_EQ(counted.markup.attributes, c.attributes);
            EXPECT_EQ(counted.markup.texts, c.texts);
            EXPECT_EQ(counted.written, c.written);
        }
    }
}

// Small bodies whose build makes more than their bytes as written say:
// each is counted as the daemon builds it.
TEST(Census, CountsWhatSmallBodiesBuild)
{
    struct Case {
        std::string body;
        uint64_t elements, attributes, texts, written;
    };
    Case const cases[] = {
        {R"({"mime":{"subject":"s","content":{"blocks":[{"type":"html",)"
         R"("content":"\u003cb>x\u003c/b>\u003cb>x\u003c/b>"}]}}})",
         2, 0, 2, 0},
        {R"({"mime":{"subject":"s","content":{"blocks":[{"type":"text","content":"<p>{\u0024v}{$\u0076}</p>"}]}},)"
         R"("data":{"v":"0123456789"}})",
         1, 0, 1, 2 * 12},
        {R"({"mime":{"subject":"s","content":{"blocks":[{"type":"html",)"
         R"("content":"{foreach $items as $i}<p>{$v}</p>{/foreach}"}]}},)"
         R"("data":{"items":[1,2,3,4,5,6,7,8,9,10],"v":"01234567890123456789"}})",
         10, 0, 10, 10 * 22 + 9 * 7},
        {R"({"mime":{"subject":"s","content":{"blocks":[{"type":"html",)"
         R"("content":"{foreach $a as $x}{foreach $x as $y}<b>x</b>{/foreach}{/foreach}"}]}},)"
         R"("data":{"a":[[1,2,3,4,5,6,7,8,9,10],[1,2,3,4,5,6,7,8,9,10]]}})",
         20, 0, 20, 19 * 8},
        {R"({"mime":{"subject":"s","content":{"blocks":[{"type":"html",)"
         R"("content":"<i class id title>x</i><i class id title>x</i>"}]}}})",
         2, 6, 2, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        Census const counted = census(c.body);
        EXPECT_EQ(counted.markup.elements, c.elements);
        EXPECT_EQ(counted.markup.attributes, c.attributes);
        EXPECT_EQ(counted.markup.texts, c.texts);
        EXPECT_EQ(counted.written, c.written);
    }
}

// The version a document names decides which parser reads its markup and
// which syntax its templates are read in: the build's document is "mime"
// where the request has one, else "body", and its "version" is read as the
// build reads a number (responsive/documentsettings.cpp: a number truncated,
// a string as strtol reads it, a truth as 1 or 0, anything else as 0); a
// document that names none has the current version, 28.
TEST(Census, ReadsTheVersionOfTheDocument)
{
    struct Case {
        std::string body;
        uint64_t version;
    };
    std::string const zeros(100, '0');
    Case const cases[] = {
        {R"({"mime":{"version":20,"subject":"x"}})", 20},
        {R"({"m\u0069me":{"subject":"x","version":"23"}})", 23},
        {R"({"mime":{"subject":"x"},"version":20})", 28},
        {R"({"mime":{"content":{"version":20}}})", 28},
        {R"({"mime":{"version":2.8e1}})", 28},
        {R"({"mime":{"version":23.9}})", 23},
        {R"({"mime":{"version":" 21abc"}})", 21},
        // However long the number or the string: the exponent, or the
        // digits after the blanks and zeros, still count.
        {R"({"mime":{"version":2.8)" + zeros + R"(e1}})", 28},
        {R"({"mime":{"version":")" + std::string(100, ' ') + zeros + R"(22"}})", 22},
        {R"({"mime":{"version":true}})", 1},
        {R"({"mime":{"version":null}})", 0},
        {R"({"mime":{"version":[24]}})", 0},
        // Beside "mime", "body" is no document of the build's, wherever
        // each stands.
        {R"({"body":{"version":20},"mime":{"version":26}})", 26},
        {R"({"mime":{"version":26},"body":{"version":20}})", 26},
        {R"({"mime":{"subject":"x"},"body":{"version":20}})", 28},
        {R"({"body":{"version":20}})", 20},
        // A member named twice: the parse keeps the last.
        {R"({"mime":{"version":20},"mime":{"subject":"x"}})", 28},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(census(c.body).version, c.version) << c.body;
        // As the build reads it from the parsed request.
        Quillmere::JSON::Value const request = Quillmere::JSON::Parsed(c.body.data(), c.body.size());
        Quillmere::JSON::Value const document = request.contains("mime") ? request["mime"] : request["body"];
        EXPECT_EQ(Quillmere::Responsive::DocumentSettings(document).version().value(), c.version) << c.body;
    }
    // Named after the strings it decides: the strings are read once it is
    // known.
    EXPECT_EQ(census(R"({"mime":{"subject":"{ {$v} }","version":20},"data":{"v":"x"}})").written, 0u);
}

// A JSON array of `count` copies of the JSON value `item`.
std::string list(std::string const& item, size_t count)
{
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + item;
    return text + "]";
}

// The nodes a request's parses may build (toolbox/limits.h): the census
// counts no markup beyond.
constexpr uint64_t nodeBudget = 250000;

// Constructs whose build makes more than their text or their data say,
// each counted at least at what the build makes (hand-counted from what
// each template writes and the markup the parser builds of it), or at the
// request's budget of nodes: an alias written where it is not assigned, a
// loop's key, modifiers that write markup of their parameters or more
// than they read, markup whose reading depends on where it stands, end tags
// that make elements, libxml2's reading of documents before version 24, and
// markup in the data that templates write.
TEST(Census, CountsWhatConstructsBuildAtTheLeast)
{
    struct Case {
        char const* name;
        std::string body;
        uint64_t elements, written;
    };
    std::string const value(10000, 'v');
    std::string const items = list("1", 4000);
    std::string const as(124000, 'a');
    std::string const bold = repeated("<b>x</b>", 1000);
    auto html = [](std::string const& content, std::string const& data = "{}", std::string const& members = "") {
        return request("html", "\"" + content + "\"", data, members);
    };
    Case const cases[] = {
        // Each run writes what the alias holds: 4,000 times 10,000 bytes.
        {"alias in a loop", html("{assign $v to $w}{foreach $l as $x}{$w}{/foreach}",
                                 R"({"v":")" + value + R"(","l":)" + items + "}"), 0, 4000 * 10000},
        {"alias assigned after", R"({"mime":{"subject":"{foreach $l as $x}{$w}{/foreach}",)"
                                 R"("content":{"blocks":[{"type":"text","content":"{$w = $v}"}]}},"data":{"v":")" +
                                     value + R"(","l":)" + items + "}}",
         0, 4000 * 10000},
        // A key writes the names of what its loop runs over.
        {"key", html("{foreach $m as $k => $x}{$k}{/foreach}", R"({"m":{")" + value + R"(":1}})"), 0, 10000},
        // Modifiers that write markup of their parameters: an element and
        // a text for every "a".
        {"replace", html(R"({$v|replace:\"a\":\"<b>x</b>\"})", R"({"v":")" + as + R"("})"), 124000, 0},
        {"spacify", html(R"({$v|spacify:\"<i>\"})", R"({"v":")" + as + R"("})"), 123999, 0},
        {"cat in a loop", html(R"({foreach $l as $x}{$x|cat:\"<b>y</b>\"}{/foreach})", R"({"l":)" + items + "}"),
         4000, 0},
        {"regex_replace", html(R"({$v|regex_replace:\"/a/\":\"<i>a</i>\"})", R"({"v":")" + as + R"("})"), 124000,
         0},
        // Modifiers that write more than they read: ten widths of 16 MB
        // from one run, which stops at the text of one run (64 MiB).
        {"indent", html(repeated("{$v|indent:16000000}", 10), R"({"v":"x"})"), 0, 64 << 20},
        // Markup that is markup where it stands: title in svg and select,
        // text elements to libxml2 (before version 24), end tags that make
        // elements.
        {"svg title", html("<svg><title>" + bold), 1002, 0},
        {"select title", html("<select><title>" + bold), 1002, 0},
        {"closing paragraphs", html(repeated("</p>", 1000)), 1000, 0},
        {"textarea to libxml2", html("<textarea>" + bold, "{}", R"("version":20,)"), 1001, 0},
        {"title to libxml2", html("<title>" + bold, "{}", R"("version":20,)"), 1001, 0},
        {"xmp to libxml2", html("<xmp>" + bold, "{}", R"("version":20,)"), 1001, 0},
        // Markup in the data: written ten times, and by a loop's items.
        {"data markup", html("{foreach $l as $x}{$v}{/foreach}", R"({"v":")" + bold + R"(","l":)" + list("1", 10) + "}"),
         10000, 0},
        {"item markup", html("{foreach $l as $x}{$x}{/foreach}", R"({"l":)" + list("\"<b>x</b>\"", 1000) + "}"),
         1000, 0},
        {"modified item markup", html("{foreach $l as $x}{$x|upper}{/foreach}",
                                      R"({"l":)" + list("\"<b>x</b>\"", 1000) + "}"),
         1000, 0},
        // A value that writes nothing where the bytes around it meet: the
        // script's end tag, a comment's end.
        {"empty value ending a script", html("<script>a</scr{$v}ipt>" + bold, R"({"v":""})"), 1001, 0},
        {"missing value ending a script", html("<script>a</scr{$v}ipt>" + bold), 1001, 0},
        {"trimmed value ending a comment", html("<!--{$v|trim}-> " + bold + " -->", R"({"v":" "})"), 1000, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Census const counted = census(c.body);
        EXPECT_GE(counted.markup.elements, std::min(c.elements, nodeBudget));
        EXPECT_GE(counted.written, c.written);
    }
}

// A template whose markup the count does not follow piece by piece
// (misnested formatting elements) counts as what its text builds where its
// values cannot change how the text is read, not as the request's budget;
// one whose values could, or that stands in svg, counts at the budget.
TEST(Census, CountsATemplateBeyondItsPiecesByItsText)
{
    struct Case {
        char const* content;
        bool budget;
    };
    Case const cases[] = {
        {"<p><b><i>x</b></i> {$name}</p>", false},
        {"<p><b><i>x</b></i><a href=\\\"{$url}\\\">y</a>", false},
        {"<p><b><i>x</b></i><a href={$name}>y</a>", true},
        {"<p><b><i>x</b></i>{$markup}", true},
        {"<svg><circle r=\\\"4\\\"/></svg><p>{$name}</p>", true},
    };
    std::string const data = R"({"name":"Ann Smith","url":"https://e.org/?a=b&c=d","markup":"<b>y</b>"})";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        Census const counted = census(request("html", std::string("\"") + c.content + "\"", data));
        if (c.budget) {
            EXPECT_EQ(counted.markup.elements, nodeBudget);
        } else {
            EXPECT_GE(counted.markup.elements, 3u);
            EXPECT_LT(counted.markup.elements, 20u);
        }
    }
}

// Data of more members than the census keeps apart: a variable that names
// none of those kept may name one beyond, and counts as the largest.
TEST(Census, CountsWhatItCannotPlaceAgainstTheLargestMember)
{
    std::string data = "{";
    for (int i = 0; i < 1100; ++i) data += "\"m" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
    data += R"("late":")" + std::string(500, 'l') + "\"}";
    auto const written = [&data](std::string const& subject) {
        return census(R"({"data":)" + data + R"(,"mime":{"subject":")" + subject + R"("}})").written;
    };
    // Kept: its own bytes.
    EXPECT_EQ(written("{$m5}"), 1u);
    // Beyond the table: the largest there, "late" (502 bytes).
    EXPECT_EQ(written("{$late}"), 502u);
    EXPECT_EQ(written("{$nothing}"), 502u);
}

// Stops and broken texts: the census ends, and counts nothing past the end.
TEST(Census, EndsWithItsText)
{
    for (std::string const& text : {std::string(R"({"data":{"v":"abc)"), std::string(R"({"mime":{"s":"{$v)"),
                                   std::string(R"({"mime":{"s":"<a x=)"), std::string(R"({"m\u00)"),
                                   std::string(R"({"data":{"v":"abc"},"mime":{"s":"{$)")}) {
        SCOPED_TRACE(text);
        Census const counted = census(text);
        EXPECT_LE(counted.written, text.size());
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
                R"({"a":[[1,2],[3]],"v":"\u0041"})", R"("version":20,)"),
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
