/*
 * Checks the escapers, which are looked up by name and turn text into HTML, URL, JSON or base64
 * form and back. Tables pair an input with its exact output, and where encoding can be undone the
 * same row is also run backwards. Separate tables feed the decoders broken input, which must give
 * a defined result and no error. An unknown name yields the "null" escaper, which leaves text as
 * it is, so the tests compare escaper pointers to tell a real one from the fallback.
 */
#include "karvolin/escaper.h"
#include "karvolin/openssl.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Karvolin::Internal::Escaper;

namespace {

// In the encoding tables the input is the plain text; in the decoding tables it is the escaped
// one.
struct Coding {
    std::string input;
    std::string output;
};

// The text is taken by value, so the escaper works on a copy and the table rows stay as they are.
std::string encode(char const* name, std::string text) { return Escaper::get(name)->encode(text); }
std::string decode(char const* name, std::string text) { return Escaper::get(name)->decode(text); }

TEST(Escaper, LookupIsExactAndFallsBackToNull)
{
    Escaper const* null = Escaper::get("null");
    ASSERT_NE(null, nullptr);
    // Neither another case nor a trailing blank is forgiven: "HTML" and "html " both end at the
    // fallback.
    for (auto const* name : {"raw", "", "HTML", "xml", "Json", "html "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Escaper::get(name), null);
    }
    for (auto const* name : {"html", "json", "url"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(Escaper::get(name), null);
    }
    std::string text = "<a b=\"c\">&\\";
    EXPECT_EQ(null->encode(text), "<a b=\"c\">&\\");
    EXPECT_EQ(null->decode(text), "<a b=\"c\">&\\");
}

TEST(Escaper, AppendEncodedAppendsWhatEncodeGives)
{
    // Escapers without an own way of appending encode a copy.
    std::vector<std::pair<char const*, Coding>> const cases = {
        {"null", {"<a & b>", "<a & b>"}},
        {"url", {"a b/~", "a+b%2F%7E"}},
        {"json", {"\"\n", "\\\"\\n"}},
    };
    for (auto const& [name, test] : cases) {
        SCOPED_TRACE(name);
        // Starts with a character of its own, so that an escaper overwriting the output instead of
        // appending to it is noticed.
        std::string output = "[";
        Escaper::get(name)->appendEncoded(output, test.input);
        EXPECT_EQ(output, "[" + test.output);
    }
}

TEST(Escaper, Html)
{
    // An ampersand is encoded even where it already begins an entity: "&amp;" becomes "&amp;amp;".
    // Without that, decoding could not give back the input.
    std::vector<Coding> const encoded = {
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"\"x\">", "&quot;x&quot;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
        {"", ""},
    };
    for (auto const& test : encoded) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(encode("html", test.input), test.output);
        EXPECT_EQ(decode("html", test.output), test.input);
    }
    // Long texts, with specials at the edges of 16-byte blocks.
    std::vector<Coding> const blocks = {
        {"0123456789abcde<", "0123456789abcde&lt;"},
        {"0123456789abcdef>", "0123456789abcdef&gt;"},
        {"&123456789abcdef0123456789abcde\"", "&amp;123456789abcdef0123456789abcde&quot;"},
        {std::string(40, 'x') + "'" + std::string(20, 'y'), std::string(40, 'x') + "&apos;" + std::string(20, 'y')},
        {std::string(33, '<'), [] {
             std::string entities;
             for (int i = 0; i < 33; ++i) entities += "&lt;";
             return entities;
         }()},
    };
    // The first row has its special at offset 15, the last byte of a block, the second at offset
    // 16, the first byte of the next. The third has them at offsets 0 and 31, and the fourth at
    // 40, inside a third block.
    for (auto const& test : blocks) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(encode("html", test.input), test.output);
        std::string output = "out:";
        Escaper::get("html")->appendEncoded(output, test.input);
        EXPECT_EQ(output, "out:" + test.output);
    }
    // Decoding is a single pass: "&amp;lt;" gives "&lt;" and is not decoded further to "<".
    // Numeric, upper-case, unknown and unfinished entities stay as text.
    std::vector<Coding> const decoded = {
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&nbsp;&#39;&LT;", "&nbsp;&#39;&LT;"},
        {"&lt", "&lt"},
        {"&&lt;;", "&<;"},
    };
    for (auto const& test : decoded) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(decode("html", test.input), test.output);
    }
}

TEST(Escaper, Url)
{
    // Only letters, digits and "_-." stay; a blank becomes "+", so a real "+" has to be written as
    // %2B.
    std::vector<Coding> const encoded = {
        {"a b/c~", "a+b%2Fc%7E"},
        {"AZaz09_-.", "AZaz09_-."},
        {"\xc3\xa9", "%C3%A9"},
        {"+&=%", "%2B%26%3D%25"},
        {std::string("\0\x7f", 2), "%00%7F"},
        {"", ""},
    };
    for (auto const& test : encoded) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(encode("url", test.input), test.output);
        EXPECT_EQ(decode("url", test.output), test.input);
    }
    // A percent sign without two hex digits after it stays as text. In "%%41" the first is
    // followed by "%4" and is kept, then %41 gives "A".
    std::vector<Coding> const decoded = {
        {"100%", "100%"},
        {"%41%2b", "A+"},
        {"a+b", "a b"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%e9", "\xe9"},
    };
    for (auto const& test : decoded) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(decode("url", test.input), test.output);
    }
}

TEST(Escaper, JsonEncodeWritesValidJson)
{
    std::vector<Coding> const encoded = {
        {"tab\there\x01", "tab\\there\\u0001"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"\"quoted\" back\\slash", "\\\"quoted\\\" back\\\\slash"},
        {std::string("\0\x1f\x7f", 3), "\\u0000\\u001f\x7f"},
        {"a/b \xc3\xa9", "a/b \xc3\xa9"},
        {"", ""},
    };
    for (auto const& test : encoded) {
        SCOPED_TRACE(test.output);
        EXPECT_EQ(encode("json", test.input), test.output);
    }
    // Everything but a raw NUL byte comes back unchanged.
    std::string const all = [] {
        std::string bytes;
        // The counter is an int because a char could not reach 256 and the loop would not end.
        for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
        return bytes;
    }();
    EXPECT_EQ(decode("json", encode("json", all)), all);
}

TEST(Escaper, JsonDecode)
{
    // A surrogate pair is joined by arithmetic: d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200
    // = 0x1f600, which is f0 9f 98 80 in UTF-8. A high surrogate followed by another escape must
    // not swallow it: "A" still comes out after U+FFFD.
    std::vector<Coding> const decoded = {
        {"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
        {"caf\\u00e9", "caf\xc3\xa9"},
        {"\\u20AC", "\xe2\x82\xac"},
        {"\\u0041\\u007a", "Az"},
        {"\\u0000x", std::string("\0x", 2)},
        // A surrogate pair is one character of four UTF-8 bytes.
        {"\\ud83d\\ude00!", "\xf0\x9f\x98\x80!"},
        {"\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
        // Lone surrogates have no UTF-8 form and become U+FFFD.
        {"\\ud83dx", "\xef\xbf\xbdx"},
        {"\\ude00x", "\xef\xbf\xbdx"},
        {"\\ud83d\\u0041", "\xef\xbf\xbd" "A"},
        // Older texts wrote control bytes as \xXX; they still read.
        {"a\\x41\\x01", "a\x41\x01"},
        // An escape that cannot be read keeps what came before it.
        {"ab\\u12zz", "ab"},
        {"ab\\u12", "ab"},
        {"ab\\x4", "ab"},
        {"ab\\qcd", "ab"},
        {"ab\\", "ab"},
        // The text ends at a NUL byte.
        {std::string("a\0\\n", 4), "a"},
        {"", ""},
    };
    for (auto const& test : decoded) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(decode("json", test.input), test.output);
    }
}

TEST(Escaper, Base64)
{
    ASSERT_TRUE(Karvolin::Internal::OpenSSL::instance().loaded());
    // Without this check the fallback would leave the text alone, and a mere round trip would
    // pass.
    ASSERT_NE(Escaper::get("base64"), Escaper::get("null"));
    // RFC 4648, section 10.
    std::vector<Coding> const vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (auto const& test : vectors) {
        SCOPED_TRACE(test.output);
        EXPECT_EQ(encode("base64", test.input), test.output);
        EXPECT_EQ(decode("base64", test.output), test.input);
    }

    // Long input stays on one line and comes back whole.
    std::string long_(100000, '\0');
    // Since 7 is odd, i * 7 runs through all byte values in 256 steps; adding i / 256 shifts each
    // further run by one, so neighbouring runs differ.
    for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 7 + i / 256);
    std::string encoded = encode("base64", long_);
    // Each three bytes begun take four characters: 100002 / 3 * 4 = 133336.
    EXPECT_EQ(encoded.size(), (long_.size() + 2) / 3 * 4);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(decode("base64", encoded), long_);

    // Input that is not base64 gives an empty or shortened result, no error.
    EXPECT_EQ(decode("base64", "!!!!"), "");
    // "Zm9v" alone decodes to the three bytes "foo", so the broken rest must add nothing.
    EXPECT_LE(decode("base64", "Zm9v!!!!").size(), 3u);
}

} // namespace
