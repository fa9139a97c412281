// Parameter lists: reading tokens, quoted strings and comments, RFC 2231
// extended values and continuations (the RFC's own examples among them);
// lookups and changes; writing each value as a token, a quoted string or an
// extended value, split into continuations when long, and kept whole inside
// a folding header.

#include "helpers.h"

#include "mime/empty.h"
#include "mime/param.h"
#include "mime/params.h"

#include "filter/linetracker.h"
#include "filter/string.h"
#include "filter/wordwrap.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

// "name=value" for every parameter, joined by "|".
std::string describe(Params const& params)
{
    std::string all;
    for (auto const& param : params.params()) {
        if (!all.empty()) all += "|";
        all += std::string(param->key().name(), param->key().size()) + "=" + param->value().value();
    }
    return all;
}

std::string const euro = "\xE2\x82\xAC";

TEST(Params, Reading)
{
    struct {
        std::string text;
        bool strict;
        std::string expected;
    } const cases[] = {
        {"; charset=us-ascii; (a comment) format=flowed", true, "charset=us-ascii|format=flowed"},
        {"name=\"a;\\\"b\" ; next = 1", true, "name=a;\"b"},
        // A slash fails a strict token: dropped up to the next ";".
        {"name=a/b; next=1", true, "next=1"},
        {"name=a/b; next=1", false, "name=a/b|next=1"},
        // The list ends at a byte that is no ";".
        {"name=a b; x=1", true, "name=a"},
        {"name=a\tb; x=1", true, "x=1"},
        // RFC 2231 section 4.
        {"title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", true, "title=This is ***fun***"},
        // RFC 2231 section 4.1: extended and plain pieces of one value.
        {"title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n title*1*=%2A%2A%2Afun%2A%2A%2A%20;\r\n "
         "title*2=\"isn't it!\"",
         true, "title=This is even more ***fun*** isn't it!"},
        // RFC 2231 section 3: plain continuations, joined after the others.
        {"access-type=URL; URL*0=\"ftp://\"; URL*1=\"cso.example.org/pub/tar.gz\"", true,
         "access-type=URL|URL=ftp://cso.example.org/pub/tar.gz"},
        // One character spread over two pieces, in any letter case.
        {"name*0*=utf-8''%e2%82; NAME*1*=%AC", true, "name=" + euro},
        {"a*0=1; b=2; a*1=3", true, "b=2|a=13"},
        // A gap ends a value; pieces without a piece 0 make nothing.
        {"name*0=abc; name*2=ghi", true, "name=abc"},
        {"name*1=abc", true, ""},
        // A star that starts no marker is part of the name.
        {"a*x=1", true, "a*x=1"},
        // Decoding errors drop a single value; a continued one keeps what
        // was decoded before the error (nothing here).
        {"x*=bogus-set''abc; y=1", true, "y=1"},
        {"x*=no-apostrophes; y=1", true, "y=1"},
        {"x*0*=bogus-set''abc; x*1*=def", true, "x="},
        // A leading ";" and an empty list.
        {";;", true, ""},
        {"", true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        EXPECT_EQ(describe(Params(range.data(), range.size, c.strict)), c.expected);
    }
}

TEST(Param, ReadingErrors)
{
    struct {
        std::string text;
        std::string error;
    } const cases[] = {
        {"", "invalid parameter key"},
        {"=x", "invalid parameter key"},
        {"name", "missing ="},
        {"name x", "missing ="},
        {"name=\xC3\xA9", "non-ascii character in parameter value"},
        {"name=a\tb", "control character in parameter value"},
        {"name=a,b", "invalid character in parameter value"},
        {"name=\"open", "unfinished quoted string"},
        {"name*=utf-8", "no charset found"},
        {"name*=utf-8'", "no language found"},
        {"name*=bogus-set''x", "Conversion not possible"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        EXPECT_EQ(MimeTest::errorOf([&] { Param(range.data(), range.size, true); }), c.error);
    }
    EXPECT_EQ(MimeTest::errorOf([] { Param("bad name", "x", 1); }), "invalid key");
    EXPECT_EQ(MimeTest::errorOf([] { Param("name*", "x", 1); }), "invalid key");
    EXPECT_EQ(MimeTest::errorOf([] { Param("name*0", "x", 1); }), "invalid key");
}

TEST(Params, LookupsAndChanges)
{
    std::string const text = "charset=us-ascii; format=flowed";
    Params params(text.data(), text.size(), true);
    EXPECT_EQ(&params.get("missing"), &empty_string());
    EXPECT_EQ(params.parameter("missing"), nullptr);
    EXPECT_EQ(params.get("CHARSET"), "us-ascii");

    Params const before = params;
    EXPECT_TRUE(params.set("CharSet", "utf-8"));
    EXPECT_EQ(describe(params), "charset=utf-8|format=flowed");
    // The copy made before keeps its own value.
    EXPECT_EQ(before.get("charset"), "us-ascii");

    EXPECT_TRUE(params.set("name", std::string("a\0b", 3)));
    EXPECT_EQ(params.get("name"), std::string("a\0b", 3));
    EXPECT_FALSE(params.set("bad name", "x"));
    EXPECT_FALSE(params.set("", "x"));
    EXPECT_EQ(params.params().size(), 3u);
}

TEST(Param, WrittenInTheFormItsValueNeeds)
{
    std::string const boundary = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
    std::string const x100(100, 'x');
    struct {
        char const* name;
        std::string value;
        std::string result;
        std::string lineLength;
    } const cases[] = {
        {"boundary", boundary, "boundary=" + boundary, "boundary=" + boundary},
        {"filename", "a b", "filename=\"a b\"", "filename=\"a b\""},
        {"filename", "a\"b\\c", "filename=\"a\\\"b\\\\c\"", "filename=\"a\\\"b\\\\c\""},
        // RFC 2045 tspecials, the comma among them, need quotes; so does the
        // empty value.
        {"filename", "a,b", "filename=\"a,b\"", "filename=\"a,b\""},
        {"filename", "a/b?c=d", "filename=\"a/b?c=d\"", "filename=\"a/b?c=d\""},
        {"filename", "", "filename=\"\"", "filename=\"\""},
        {"filename", "report.v2_final-1.pdf", "filename=report.v2_final-1.pdf", "filename=report.v2_final-1.pdf"},
        {"filename", "~!#$%&+^`{|}.txt", "filename=~!#$%&+^`{|}.txt", "filename=~!#$%&+^`{|}.txt"},
        // A star or an apostrophe stands bare in an RFC 2045 token, but
        // readers take it for an RFC 2231 marker there: quoted.
        {"filename", "*", "filename=\"*\"", "filename=\"*\""},
        {"filename", "'", "filename=\"'\"", "filename=\"'\""},
        {"filename", "*.pdf", "filename=\"*.pdf\"", "filename=\"*.pdf\""},
        {"name", "O'Brien.pdf", "name=\"O'Brien.pdf\"", "name=\"O'Brien.pdf\""},
        {"name", "utf-8''a%41", "name=\"utf-8''a%41\"", "name=\"utf-8''a%41\""},
        // Other bytes: an RFC 2231 value in UTF-8, escaped in upper case.
        {"filename", "na\xC3\xAFve 1.txt", "filename*=utf-8''na%C3%AFve%201.txt",
         "filename*=utf-8''na%C3%AFve%201.txt"},
        {"filename", "tab\there", "filename*=utf-8''tab%09here", "filename*=utf-8''tab%09here"},
        // "=?" would be read as the start of an encoded word quoted or bare;
        // only the extended form keeps it from every reader.
        {"filename", "=?utf-8?q?a?=.txt", "filename*=utf-8''%3D%3Futf-8%3Fq%3Fa%3F%3D.txt",
         "filename*=utf-8''%3D%3Futf-8%3Fq%3Fa%3F%3D.txt"},
        {"name", "x=?y", "name*=utf-8''x%3D%3Fy", "name*=utf-8''x%3D%3Fy"},
        // 100 letters do not fit: pieces of at most 78 bytes (77 behind a
        // line position) from the name on, "url*0=" taking 6 of them.
        {"url", x100, "\r\n url*0=" + x100.substr(0, 72) + ";\r\n url*1=" + x100.substr(0, 28),
         "\r\n url*0=" + x100.substr(0, 71) + ";\r\n url*1=" + x100.substr(0, 29)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        Param const param(c.name, c.value);
        EXPECT_EQ(MimeTest::written(param, Capabilities::standard()), c.result);
        EXPECT_EQ(MimeTest::folded(param, Capabilities::standard(), ""), c.lineLength);
    }
}

TEST(Param, WrittenFromTextThatIsNotUtf8OrHoldsABareCR)
{
    // As in the other header fields: a byte that begins no UTF-8 character
    // is written as U+FFFD (the value names UTF-8), and a bare CR is white
    // space, written as a blank.
    struct {
        std::string value;
        std::string result;
    } const cases[] = {
        {"caf\xE9.pdf", "filename*=utf-8''caf%EF%BF%BD.pdf"},
        {"a\rb.pdf", "filename=\"a b.pdf\""},
        {"caf\xE9\r.pdf", "filename*=utf-8''caf%EF%BF%BD%20.pdf"},
        {"\xC0\xAF" "etc", "filename*=utf-8''%EF%BF%BD%EF%BF%BDetc"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        Param const param("filename", c.value);
        EXPECT_EQ(MimeTest::written(param, Capabilities::standard()), c.result);
        EXPECT_EQ(MimeTest::folded(param, Capabilities::standard(), ""), c.result);
        // The value itself stays as it was given.
        EXPECT_EQ(param.value().value(), c.value);
    }
    // Split into pieces by the length of what is written: 30 Latin-1 bytes
    // read back as 30 U+FFFD.
    std::string latin(30, '\xE9');
    std::string repaired;
    for (int i = 0; i < 30; ++i) repaired += "\xEF\xBF\xBD";
    Params params;
    params.set("filename", latin);
    std::string const text = MimeTest::written(params, Capabilities::standard());
    for (std::string const& line : MimeTest::lines(text)) EXPECT_LE(line.size(), 80u) << line;
    Range const range(text);
    EXPECT_EQ(Params(range.data(), range.size, true).get("filename"), repaired) << text;
}

TEST(Params, SplitValuesReadBack)
{
    std::string const e = "\xC3\xA9";
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += e;
    std::string const values[] = {
        accents,
        "a long file name with   runs of blanks and \"quotes\" that needs more than one line.pdf",
        std::string(300, 'z'),
        "a" + euro + std::string(70, 'b') + euro + euro,
    };
    for (std::string const& value : values) {
        SCOPED_TRACE(value);
        Params params;
        params.set("filename", value);
        for (std::string const& text : {MimeTest::written(params, Capabilities::standard()),
                                        MimeTest::folded(params, Capabilities::standard(), "")}) {
            for (std::string const& line : MimeTest::lines(text)) EXPECT_LE(line.size(), 80u) << line;
            Range const range(text);
            Params const back(range.data(), range.size, true);
            EXPECT_EQ(back.get("filename"), value) << text;
        }
    }
}

TEST(Params, QuotedValuesStayWholeInAFoldingHeader)
{
    // Written into a WordWrap, as a content field folds its parameters, a
    // quoted value keeps its runs of blanks and is never cut; the wrap folds
    // only between parameters (or pieces).
    Params params;
    params.set("filename", "my  file   name.pdf");
    params.set("size", "1234");
    params.set("title", "Quarterly  report for the  board");
    for (bool asLineLength : {false, true}) {
        std::string out;
        {
            Quillmere::Filter::String sink(&out);
            Quillmere::Filter::LineTracker tracker(&sink);
            tracker.append(std::string("Content-Disposition: "));
            Quillmere::Filter::WordWrap wrap(&tracker, Capabilities::standard());
            wrap.append(std::string("attachment"));
            if (asLineLength) {
                params.encode(Capabilities::standard(), static_cast<Quillmere::Filter::LineLength*>(&wrap), true);
            } else {
                params.encode(Capabilities::standard(), &wrap, true);
            }
        }
        EXPECT_EQ(out, "Content-Disposition: attachment; filename=\"my  file   name.pdf\"; size=1234;\r\n"
                       " title=\"Quarterly  report for the  board\"");
    }
}

} // namespace
