// The census that prices a request before it is parsed: the outermost
// object's members fall where the parse will read their names, and the
// document's strings are counted for what its build makes of them (markup,
// inline files, the data its templates write), counted by hand for each
// text.

#include "json/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using Quillmere::JSON::Tokenizer;

namespace {

// The census of exactly the bytes of `text` (a heap block of that size, so
// that a read past its end is caught by the address sanitizer).
Tokenizer::Census census(std::string const& text)
{
    auto bytes = std::make_unique<char[]>(text.size());
    std::memcpy(bytes.get(), text.data(), text.size());
    return Tokenizer::census(bytes.get(), text.size());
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
        Tokenizer::Census const counted = census(std::string("{") + c.name + R"(:[1,2,3],"x":0})");
        Tokenizer::Census::Part const* parts[] = {&counted.data, &counted.document, &counted.other};
        EXPECT_EQ(parts[c.part]->scalars, c.part == other ? 4u : 3u);
        EXPECT_EQ(parts[c.part]->arrays, 1u);
    }
}

// The markup of the document's strings, as an HTML parser makes nodes of
// it; strings elsewhere, and inline files, hold none.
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
        {R"(<a href=\"x\" title=\"a=b\">link</a>)", 1, 3, 1},
        {"<!-- note --><br/>", 1, 0, 0},
        {"a < b", 0, 0, 1},
        {"<p>open", 1, 0, 1},
        {"<p", 1, 0, 0},
        {"x<", 0, 0, 1},
        {"<", 0, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        std::string const content = std::string("\"") + c.content + "\"";
        Tokenizer::Census const counted =
            census(R"({"mime":{"content":{"blocks":[{"type":"html","content":)" + content + R"(}]}},"pad":)" +
                   content + R"(,"data":{"x":)" + content + "}}");
        EXPECT_EQ(counted.markup.elements, c.elements);
        EXPECT_EQ(counted.markup.attributes, c.attributes);
        EXPECT_EQ(counted.markup.texts, c.texts);
    }
}

TEST(Census, CountsTheDocumentsInlineFiles)
{
    std::string const file(1000, 'A');
    Tokenizer::Census const counted = census(
        R"({"mime":{"attachments":[{"name":"a.bin","data":")" + file + R"("},{"name":"b.bin","d\u0061ta":")" + file +
        R"("}],"embedded":[{"data":"<b>x</b>"}],"content":{"blocks":[{"type":"text","content":"<b>data</b>"}]}},)"
        R"("data":{"data":"not a file"},"pad":{"data":")" + file + R"("}})");
    EXPECT_EQ(counted.inlineBytes, 2000u + 8u);
    // An inline file is no markup.
    EXPECT_EQ(counted.markup.elements, 1u);
}

// What the templates write: each data member's bytes as written times the
// variables of the document that name it, whichever comes first.
TEST(Census, CountsWhatTheTemplatesWriteOfTheData)
{
    std::string const blocks =
        R"("content":{"blocks":[{"type":"text","content":"<p>{$big} and {$big|upper}</p>"},)"
        R"({"type":"heading","content":"{if $small}{$small}{/if} {$missing} {$big.part} $5 {$Big}"}]})";
    std::string const data = R"({"small":"12345","big":")" + std::string(1000, 'b') + R"(","other":[1,2]})";
    // "big" is named three times (its value 1002 bytes with its quotes),
    // "small" twice (7 bytes).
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

// A template loop writes its body's markup once for each item of the data
// member it names, whichever comes first.
TEST(Census, CountsTheMarkupOfLoopsForEachItem)
{
    std::string const loop = R"("mime":{"content":{"blocks":[{"type":"html","content":)"
                             R"("{foreach $items as $item}<b class=\"x\">{$item}</b>{/foreach}<p>end</p>"}]}})";
    std::string const data = R"("data":{"items":[1,[2,3],{"a":4},"five"],"other":{"a":1,"b":2}})";
    for (std::string const& text : {"{" + loop + "," + data + "}", "{" + data + "," + loop + "}"}) {
        SCOPED_TRACE(text);
        Tokenizer::Census const counted = census(text);
        // Written once as it stands, and once more for each of four items.
        EXPECT_EQ(counted.markup.elements, 2u + 4u);
        EXPECT_EQ(counted.markup.attributes, 1u + 4u);
        EXPECT_EQ(counted.markup.texts, 4u + 4u);
    }
    // A loop over a member with no items, or none of that name, writes
    // nothing more.
    EXPECT_EQ(census("{" + loop + R"(,"data":{"items":[]}})").markup.elements, 2u);
    EXPECT_EQ(census("{" + loop + "}").markup.elements, 2u);
}

// The version a document names decides which parser reads its markup.
TEST(Census, ReadsTheVersionOfTheDocument)
{
    EXPECT_EQ(census(R"({"mime":{"version":20,"subject":"x"}})").version, 20u);
    EXPECT_EQ(census(R"({"m\u0069me":{"subject":"x","version":"23"}})").version, 23u);
    EXPECT_EQ(census(R"({"mime":{"subject":"x"},"version":20})").version, 0u);
    EXPECT_EQ(census(R"({"mime":{"content":{"version":20}}})").version, 0u);
}

// Data of more members, or documents of more variables, than the census
// keeps apart: what it cannot place counts against the largest member.
TEST(Census, CountsWhatItCannotPlaceAgainstTheLargestMember)
{
    std::string data = R"({"big":")" + std::string(1000, 'b') + R"(")";
    std::string variables;
    for (int i = 0; i < 200; ++i) {
        data += ",\"m" + std::to_string(i) + "\":" + std::to_string(i % 10);
        variables += "{$v" + std::to_string(i) + "}";
    }
    data += R"(,"late":")" + std::string(500, 'l') + "\"}";
    // A member beyond the table, named once: counted at the largest beyond.
    EXPECT_EQ(census(R"({"data":)" + data + R"(,"mime":{"subject":"{$late}"}})").written, 502u);
    // A hundred and ninety-nine of the "v" names beyond the table (the
    // table holds 64: "late" and 63 of them): each as large as the largest.
    uint64_t const counted =
        census(R"({"data":)" + data + R"(,"mime":{"subject":"{$late})" + variables + R"("}})").written;
    EXPECT_GE(counted, 502u + (200u - 63u) * 1002u);
}

// Stops and broken texts: the census ends, and counts nothing past the end.
TEST(Census, EndsWithItsText)
{
    for (std::string const& text : {std::string(R"({"data":{"v":"abc)"), std::string(R"({"mime":{"s":"{$v)"),
                                   std::string(R"({"mime":{"s":"<a x=)"), std::string(R"({"m\u00)"),
                                   std::string(R"({"data":{"v":"abc"},"mime":{"s":"{$)")}) {
        SCOPED_TRACE(text);
        Tokenizer::Census const counted = census(text);
        EXPECT_LE(counted.written, text.size());
    }
}

} // namespace
