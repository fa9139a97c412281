#include "feed.h"
#include "filter/encodedmimeword.h"
#include "filter/mimeheaderdecode.h"
#include "filter/mimeheaderencode.h"
#include "filter/mimeword.h"
#include "filter/string.h"
#include "python.h"
#include "recorder.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

using namespace Quillmere::Filter;
using namespace FilterTest;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

void expectCases(Builder const& build, std::vector<Case> const& cases)
{
    for (Case const& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        expectAllWays(build, c.input, c.expected);
    }
}

Builder encoder(size_t used, size_t width, int mode = MimeHeaderEncoding::Unstructured)
{
    return one<MimeHeaderEncode>(used, width, MimeHeaderEncoding(mode));
}

Builder decoder()
{
    return one<MimeHeaderDecode>("utf-8");
}

std::string repeat(std::string const& text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

std::string const e = "\xC3\xA9";               // e with acute accent
std::string const smile = "\xF0\x9F\x98\x80";   // a four-byte character
std::string const eQ = "=C3=A9";
std::string const smileQ = "=F0=9F=98=80";

// An encoded word of the given Q text.
std::string word(std::string const& q)
{
    return "=?utf-8?q?" + q + "?=";
}

TEST(EncodedMimeWord, TakesWhatFits)
{
    MimeHeaderEncoding const text(MimeHeaderEncoding::Unstructured);
    std::string input = "a b" + e + e;
    // 13 characters leave one for the text.
    EncodedMimeWord one(input.data(), input.size(), 13, text);
    EXPECT_EQ(one.text(), word("a"));
    EXPECT_EQ(one.consumed(), 1u);
    EXPECT_EQ(one.inputSize(), input.size());
    // 20 leave eight: "a", "_", "b", and not half of the accented letter;
    // 21 leave nine: the whole letter, but not half of the second one.
    EncodedMimeWord few(input.data(), input.size(), 20, text);
    EXPECT_EQ(few.text(), word("a_b"));
    EXPECT_EQ(few.consumed(), 3u);
    EncodedMimeWord some(input.data(), input.size(), 21, text);
    EXPECT_EQ(some.text(), word("a_b" + eQ));
    EXPECT_EQ(some.consumed(), 5u);
    EncodedMimeWord all(input.data(), input.size(), 75, text);
    EXPECT_EQ(all.text(), word("a_b" + eQ + eQ));
    EXPECT_EQ(all.consumed(), input.size());
}

TEST(EncodedMimeWord, TooLittleRoom)
{
    MimeHeaderEncoding const text(MimeHeaderEncoding::Unstructured);
    for (auto const& [input, available] : std::vector<std::pair<std::string, size_t>>{
             {"a", 12}, {e, 13}, {e, 17}, {smile, 23}}) {
        try {
            EncodedMimeWord made(input.data(), input.size(), available, text);
            ADD_FAILURE() << "no exception for " << available;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "available space is too small for one word");
        }
    }
    EXPECT_NO_THROW(EncodedMimeWord(e.data(), e.size(), 18, text));
    EXPECT_NO_THROW(EncodedMimeWord(smile.data(), smile.size(), 24, text));
}

TEST(MimeHeaderEncode, PlainWordsAreWrittenLikeWordWrap)
{
    expectCases(encoder(0, 78), {
                                    {"", ""},
                                    {"  Hello \t world\r\n again  ", "Hello world again"},
                                    {"a.b, (c) <d@e>", "a.b, (c) <d@e>"},
                                });
    // A fold in front of a word that would pass the width.
    expectCases(encoder(0, 20), {{"aaaa bbbb cccc dddd eeee", "aaaa bbbb cccc dddd\r\n eeee"}});
    // The first word of a line is written even where it does not fit.
    expectCases(encoder(70, 78), {{"abcdefghijkl x", "abcdefghijkl\r\n x"}});
}

TEST(MimeHeaderEncode, WordsThatCannotStandBare)
{
    expectCases(encoder(0, 78), {
                                    {"caf" + e, word("caf" + eQ)},
                                    // A run of such words is one encoded word.
                                    {"caf" + e + " cr\xC3\xA8me", word("caf" + eQ + "_cr=C3=A8me")},
                                    {"Hello caf" + e + " world", "Hello " + word("caf" + eQ) + " world"},
                                    // A bare word must not read as an encoded word,
                                    // nor hold the start of one anywhere.
                                    {"=?x?q?y?=", word("=3D=3Fx=3Fq=3Fy=3F=3D")},
                                    {"x=?utf-8?q?b?=y", word("x=3D=3Futf-8=3Fq=3Fb=3F=3Dy")},
                                    {"a=?x?q?b c?=d", word("a=3D=3Fx=3Fq=3Fb") + " c?=d"},
                                    {"a=b x_y what? ?=", "a=b x_y what? ?="},
                                    {std::string("tab\x01") + "ctl", word("tab=01ctl")},
                                });
}

TEST(MimeHeaderEncode, TextThatIsNotUtf8IsRepairedBeforeItIsLabelledUtf8)
{
    // Every encoded word names UTF-8: a byte that begins no UTF-8 character
    // becomes U+FFFD (=EF=BF=BD), one for each such byte, in every context.
    std::string const fffd = "=EF=BF=BD";
    for (int mode : {MimeHeaderEncoding::Unstructured, MimeHeaderEncoding::Phrase}) {
        SCOPED_TRACE(mode);
        expectCases(encoder(0, 78, mode),
                    {
                        // Latin-1 letters.
                        {"caf\xE9", word("caf" + fffd)},
                        {"caf\xE9 cr\xE8me", word("caf" + fffd + "_cr" + fffd + "me")},
                        // An overlong slash and a surrogate next to a real letter.
                        {"Zoe caf" + e + " \xC0\xAF", "Zoe " + word("caf" + eQ + "_" + fffd + fffd)},
                        {"\xED\xA0\x80", word(fffd + fffd + fffd)},
                        // Beyond U+10FFFF.
                        {"\xF4\x90\x80\x80", word(fffd + fffd + fffd + fffd)},
                        // A character cut off by the end of the text is one.
                        {"x\xE2\x82", word("x" + fffd)},
                        // A lead byte that claims four bytes before plain text.
                        {"\xF0" "abc", word(fffd + "abc")},
                    });
    }
}

TEST(MimeHeaderEncode, EncodingContexts)
{
    std::string const mixed = "x" + e + "!*+-/_?=";
    expectCases(encoder(0, 78, MimeHeaderEncoding::Unstructured),
                {
                    {"John Q. Public", "John Q. Public"},
                    {mixed, word("x" + eQ + "!*+-/=5F=3F=3D")},
                    {"a`b" + e, word("a`b" + eQ)},
                });
    expectCases(encoder(0, 78, MimeHeaderEncoding::Comment),
                {
                    {"(a)" + e + "\"", word("=28a=29" + eQ + "=22")},
                    {"a.b,c", "a.b,c"},
                    {"(a)", word("=28a=29")},
                });
    // In a phrase the specials force encoding, and inside the encoded word
    // only letters, digits and "!*+/" stand bare (RFC 2047 section 5(3)).
    expectCases(encoder(0, 78, MimeHeaderEncoding::Phrase),
                {
                    {"John Q. Public", "John " + word("Q=2E") + " Public"},
                    {"a,b", word("a=2Cb")},
                    {"don't", "don't"},
                    {mixed, word("x" + eQ + "!*+=2D/=5F=3F=3D")},
                    {"a`b" + e, word("a=60b" + eQ)},
                    {"#$%&'^{|}~[]", word("=23=24=25=26=27=5E=7B=7C=7D=7E=5B=5D")},
                });
}

TEST(MimeHeaderEncode, LongRunsAreSplitAtCharacters)
{
    // Behind "Subject: " (9 characters) at width 78 the first word has 69
    // characters: 57 for its text, nine escaped letters of 6. The rest
    // follows on lines of their own: 77 characters, 63 of text, ten letters.
    std::string const thirty = repeat(e, 30);
    expectCases(encoder(9, 78), {{thirty, word(repeat(eQ, 9)) + "\r\n " + word(repeat(eQ, 10)) + "\r\n " +
                                              word(repeat(eQ, 10)) + "\r\n " + word(eQ)}});
    // Without a line position only the 75-character limit applies.
    std::string const w10 = word(repeat(eQ, 10));
    expectCases(encoder(0, 2147483647), {{thirty, w10 + " " + w10 + " " + w10}});
    // A four-byte character needs 12 characters and is never split.
    expectCases(encoder(0, 40), {{repeat(smile, 5), word(repeat(smileQ, 2)) + "\r\n " + word(repeat(smileQ, 2)) +
                                                        "\r\n " + word(smileQ)}});
}

TEST(MimeHeaderEncode, NarrowOrFullLines)
{
    // Lines too narrow for any encoded word get one of full length rather
    // than folding for ever.
    expectCases(encoder(0, 10), {{"abcdefghijk abc", word("abcdefghijk") + "\r\n abc"}});
    expectCases(encoder(0, 0), {{e + " x", "\r\n " + word(eQ + "_x")}});
    // A line already longer than the width: the encoded text starts on a
    // new line.
    expectCases(encoder(100, 78), {{e, "\r\n " + word(eQ)}});
}

TEST(MimeHeaderEncode, FlushWritesTheWaitingWords)
{
    Recorder sink;
    MimeHeaderEncode stage(&sink, 0, 78, MimeHeaderEncoding());
    stage.append(std::string("a " + e + " "));
    EXPECT_EQ(sink.text(), "a");
    stage.flush();
    EXPECT_EQ(sink.text(), "a " + word(eQ));
    EXPECT_EQ(sink.flushes, 1);
}

TEST(MimeHeaderDecode, Rfc2047Examples)
{
    expectCases(decoder(),
                {
                    {"=?ISO-8859-1?Q?a?=", "a"},
                    {"=?ISO-8859-1?Q?a?= b", "a b"},
                    {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
                    {"=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=", "ab"},
                    {"=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=", "ab"},
                    {"=?ISO-8859-1?Q?a_b?=", "a b"},
                    {"=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=", "a b"},
                    {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
                    {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
                     "Keld J\xC3\xB8rn Simonsen <keld@dkuug.dk>"},
                    {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
                     "Andr\xC3\xA9 Pirard <PIRARD@vm1.ulg.ac.be>"},
                    {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n"
                     "    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
                     "If you can read this you understand the example."},
                    // RFC 2231 adds a language to the character set.
                    {"=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"},
                });
}

TEST(MimeHeaderDecode, WordsAndBlanks)
{
    expectCases(decoder(), {
                               {"  Hello \t  world ", "Hello world"},
                               {"=?iso-8859-1?q?a=E9?=", "a" + e},
                               {"=?utf-8?b?Y2Fmw6k=?= au lait", "caf" + e + " au lait"},
                               {"au =?UTF-8?Q?caf=C3=A9?=", "au caf" + e},
                               // Not encoded words: taken as they are.
                               {"=?utf-8?x?abc?= =?abc?= =?utf-8?q?abc", "=?utf-8?x?abc?= =?abc?= =?utf-8?q?abc"},
                           });
}

TEST(MimeHeaderDecode, WhatCannotBeDecodedIsShownAsWritten)
{
    expectCases(decoder(), {
                               // A character set iconv does not know (RFC 2047 6.2).
                               {"Hello =?x-no-such-charset?q?abc?= world", "Hello =?x-no-such-charset?q?abc?= world"},
                               {"=??q?abc?=", "=??q?abc?="},
                               // Malformed escapes stand for themselves.
                               {"=?utf-8?q?a=ZZb=4?=", "a=ZZb=4"},
                               {"=?utf-8?q?100=?=", "100="},
                               // Bytes that are not UTF-8 become U+FFFD.
                               {"=?utf-8?q?a=FFb?=", "a\xEF\xBF\xBD" "b"},
                               {"=?utf-8?q?a=C3?=", "a\xEF\xBF\xBD"},
                           });
}

TEST(MimeWord, Parts)
{
    std::string text = "=?ISO-8859-1*fr?B?YWJj?=";
    MimeWord parsed(text.data(), text.size(), true);
    EXPECT_TRUE(parsed.encoded());
    EXPECT_EQ(parsed.charset(), "ISO-8859-1");
    EXPECT_EQ(parsed.encoding(), 'b');
    EXPECT_EQ(std::string(parsed.data(), parsed.size()), "YWJj");
    EXPECT_TRUE(parsed.stable());

    std::string plain = "=?utf-8?q?";
    MimeWord notEncoded(plain.data(), plain.size(), false);
    EXPECT_FALSE(notEncoded.encoded());
    EXPECT_EQ(std::string(notEncoded.data(), notEncoded.size()), plain);

    // An empty encoded text.
    std::string empty = "=?utf-8?q?" "?=";
    MimeWord nothing(empty.data(), empty.size(), false);
    EXPECT_TRUE(nothing.encoded());
    EXPECT_EQ(nothing.size(), 0u);
    std::string output;
    String sink(&output);
    nothing.write("utf-8", &sink);
    EXPECT_EQ(output, "");
}

// Text of words with accented, CJK and four-byte characters and specials,
// without line breaks.
std::string randomHeader(size_t words, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> const pieces = {"a", "Z", "7", e, "\xE6\x97\xA5", smile, "=", "?", "_", ".", "\"", "("};
    std::string text;
    for (size_t w = 0; w < words; ++w) {
        if (w != 0) text += random() % 5 == 0 ? "  " : " ";
        size_t letters = 1 + random() % 8;
        for (size_t i = 0; i < letters; ++i) text += pieces[random() % pieces.size()];
    }
    return text;
}

// The words of a text joined by single blanks.
std::string normalised(std::string const& text)
{
    std::string all;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        size_t end = std::min(text.find_first_of(" \t", start), text.size());
        if (!all.empty()) all += ' ';
        all += text.substr(start, end - start);
        at = end;
    }
    return all;
}

TEST(CrossCheck, EncodedWordsWeWriteAreRead)
{
    struct Written {
        unsigned seed;
        std::string input;
        std::string encoded;
    };
    std::vector<Written> table;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::string input = randomHeader(5 + seed * 4, seed);
        for (int mode : {MimeHeaderEncoding::Unstructured, MimeHeaderEncoding::Phrase}) {
            table.push_back({seed, input, feed(encoder(9, 78, mode), input, Cut::Random, seed)});
        }
    }
    std::vector<std::string> encodings;
    for (Written const& w : table) encodings.push_back(w.encoded);
    std::vector<std::string> decodings = python("from email.header import decode_header, make_header\n"
                                                "def convert(data):\n"
                                                "    text = data.decode('ascii')\n"
                                                "    return str(make_header(decode_header(text))).encode()\n",
                                                encodings);
    for (size_t i = 0; i < table.size(); ++i) {
        std::string const& encoded = table[i].encoded;
        SCOPED_TRACE(table[i].input);
        // Every encoded word keeps to 75 characters and every line to 78
        // (behind the 9 characters of the field name).
        size_t at = 0, line = 0;
        while (at <= encoded.size()) {
            size_t end = std::min(encoded.find("\r\n", at), encoded.size());
            EXPECT_LE(end - at + (line == 0 ? 9 : 0), 78u) << encoded.substr(at, end - at);
            at = end + 2;
            ++line;
        }
        EXPECT_EQ(normalised(decodings[i]), normalised(table[i].input)) << encoded;
        EXPECT_EQ(feed(decoder(), encoded, Cut::Random, table[i].seed), normalised(table[i].input)) << encoded;
    }
}

TEST(CrossCheck, EncodedWordsTheyWriteAreRead)
{
    // Python writes base64 words in the given character set; the blanks of
    // the text are inside them and must come back exactly. And Q words of an
    // ISO-8859-1 text. Each input is the character set, a line end and the
    // text.
    struct Written {
        unsigned seed;
        std::string charset;
        std::string text;
    };
    std::vector<Written> table;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::string input = randomHeader(12, seed + 10);
        for (char const* charset : {"utf-8", "utf-16", "gb18030"}) table.push_back({seed, charset, input});
        std::string latin = "caf" + e + " cr\xC3\xA8me br" + e + "l" + e + "e " + std::to_string(seed);
        table.push_back({seed, "iso-8859-1", latin});
    }
    std::vector<std::string> inputs;
    for (Written const& w : table) inputs.push_back(w.charset + "\n" + w.text);
    std::vector<std::string> encodings = python("from email.header import Header\n"
                                                "from email.charset import Charset, QP\n"
                                                "def convert(data):\n"
                                                "    name, _, text = data.decode().partition('\\n')\n"
                                                "    charset = Charset(name)\n"
                                                "    if name == 'iso-8859-1':\n"
                                                "        charset.header_encoding = QP\n"
                                                "    return Header(text, charset).encode().encode()\n",
                                                inputs);
    for (size_t i = 0; i < table.size(); ++i) {
        std::string const& encoded = encodings[i];
        SCOPED_TRACE(table[i].charset + ": " + table[i].text);
        ASSERT_FALSE(encoded.empty());
        if (table[i].charset == "iso-8859-1") {
            EXPECT_NE(encoded.find("?q?"), std::string::npos) << encoded;
            EXPECT_EQ(feed(decoder(), encoded, Cut::Bytes), table[i].text) << encoded;
        } else {
            EXPECT_EQ(feed(decoder(), encoded, Cut::Random, table[i].seed), table[i].text) << encoded;
        }
    }
}

} // namespace
