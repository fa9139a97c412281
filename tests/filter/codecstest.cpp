#include "feed.h"
#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/charset.h"
#include "filter/hexdecode.h"
#include "filter/hexencode.h"
#include "filter/mimehex.h"
#include "filter/newlineconverter.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/rfc2231.h"
#include "filter/split.h"
#include "filter/string.h"
#include "filter/urldecode.h"
#include "filter/urlencode.h"
#include "filter/utf8.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Filter;
using namespace FilterTest;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

// Every case, cut every way, into both sinks; the chain is destroyed at the
// end (and flushed first when `flush` is true).
void expectCases(Builder const& build, std::vector<Case> const& cases, bool flush = false)
{
    for (Case const& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        expectAllWays(build, c.input, c.expected, flush);
    }
}

std::string const a75(75, 'a');

// Base64Decode takes its output last.
Builder base64Decode(bool multiline)
{
    return [=](Result* sink) {
        Stages stages;
        stages.push_back(std::make_unique<Base64Decode>(multiline, sink));
        return stages;
    };
}

TEST(UrlEncode, EscapesAllButTheUnreservedCharacters)
{
    expectCases(one<UrlEncode>(), {
                                      {"", ""},
                                      {" ~\xC3", "+~%c3"},
                                      {"aZ09-._~", "aZ09-._~"},
                                      {"a&b=c/d?e", "a%26b%3dc%2fd%3fe"},
                                      {std::string("\x00\xff\xe9+", 4), "%00%ff%e9%2b"},
                                      {"caf\xC3\xA9 au lait", "caf%c3%a9+au+lait"},
                                  });
}

TEST(UrlDecode, ReadsEscapesAndPlusSigns)
{
    expectCases(one<UrlDecode>(), {
                                      {"%41", "A"},
                                      {"a+b", "a b"},
                                      {"caf%c3%A9+au+lait", "caf\xC3\xA9 au lait"},
                                      {"%00%ff", std::string("\x00\xff", 2)},
                                  });
}

TEST(UrlDecode, MalformedEscapesPassAsWritten)
{
    // A "%" without two hex digits after it stands for itself, and the byte
    // that broke the escape is read again.
    expectCases(one<UrlDecode>(), {
                                      {"100%", "100%"},
                                      {"a%4", "a%4"},
                                      {"%4g", "%4g"},
                                      {"%g1", "%g1"},
                                      {"%%41", "%A"},
                                      {"%4%41", "%4A"},
                                      {"%+", "% "},
                                      {"50%+off", "50% off"},
                                  });
}

TEST(HexDecode, LikeUrlDecodeButKeepsPlusSigns)
{
    expectCases(one<HexDecode>(), {
                                      {"a+b%20c", "a+b c"},
                                      {"%e9t%C3%A9", "\xE9t\xC3\xA9"},
                                      {"%", "%"},
                                      {"%z%", "%z%"},
                                      {"%2", "%2"},
                                  });
}

TEST(HexDecode, FlushWritesAnOpenEscape)
{
    Recorder sink;
    HexDecode stage(&sink);
    stage.append("ab%4", 4, false);
    EXPECT_EQ(sink.text(), "ab");
    stage.flush();
    EXPECT_EQ(sink.text(), "ab%4");
    EXPECT_EQ(sink.flushes, 1);
}

TEST(HexEncode, EscapesWhatIsNotPrintable)
{
    expectCases(one<HexEncode>(static_cast<char const*>(nullptr)),
                {
                    {" a~\t\x7f\x80", " a~%09%7f%80"},
                    {"100%", "100%"},
                });
    expectCases(one<HexEncode>("%"), {{"100% sure", "100%25 sure"}});
}

// RFC 2231 escapes are written with upper-case digits (RFC 2045 hex-octet);
// the URL escapes of UrlEncode keep their lower-case ones.
TEST(Rfc2231, EscapesTheValueSpecials)
{
    expectCases(one<Rfc2231>(), {
                                    {"azAZ09-._!~", "azAZ09-._!~"},
                                    {" *'%()<>@,;:\\\"/[]?=",
                                     "%20%2A%27%25%28%29%3C%3E%40%2C%3B%3A%5C%22%2F%5B%5D%3F%3D"},
                                    {"d\xC3\xA9j\xC3\xA0 vu.txt", "d%C3%A9j%C3%A0%20vu.txt"},
                                });
}

TEST(MimeHex, WritesAndReadsOneByte)
{
    MimeHex escape('\xE9');
    EXPECT_EQ(std::string(escape.data(), escape.size()), "=E9");
    EXPECT_EQ(std::string(MimeHex('\n').data(), 3), "=0A");
    EXPECT_EQ(MimeHex::byte('E', '9'), '\xE9');
    EXPECT_EQ(MimeHex::byte('e', '9'), '\xE9');
    EXPECT_EQ(MimeHex::byte('0', 'a'), '\n');
    for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(MimeHex::isHex(c)) << c;
    for (char c : std::string("gG/:@`\x80 ")) EXPECT_FALSE(MimeHex::isHex(c)) << c;
    EXPECT_EQ(MimeHex::hexTable['g'], 64);
}

TEST(NewlineConverter, Modes)
{
    std::string const mixed = "a\r\nb\nc\rd\r\r\n\n\re";
    // Mode 0 keeps pairs, mode 1 keeps lone LF, any other mode rewrites all.
    expectCases(one<NewlineConverter>("\r\n", size_t(2), 0),
                {
                    {mixed, "a\r\nb\r\nc\r\nd\r\n\r\n\r\n\r\ne"},
                    {"abc\r\n", "abc\r\n"},
                    {"\r", "\r\n"},
                });
    expectCases(one<NewlineConverter>("\n", size_t(1), 1), {{mixed, "a\nb\nc\nd\n\n\n\ne"}});
    expectCases(one<NewlineConverter>("<br>", size_t(4), 2), {{mixed, "a<br>b<br>c<br>d<br><br><br><br>e"}});
}

namespace {

// The converter as it read its input from one CR or LF to the next, kept as
// the reference for the one that passes over CR LF pairs sixteen bytes at a
// time: the whole text in one call.
std::string convertedBytewise(std::string const& text, std::string const& newline, int mode)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        bool const pair = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        bool const keep = pair ? mode == 0 : c == '\n' && mode == 1;
        if (keep) {
            out.append(text, i, pair ? 2 : 1);
        } else {
            out += newline;
        }
        if (pair) ++i;
    }
    return out;
}

} // namespace

TEST(NewlineConverter, WritesWhatTheBytewiseConverterWrote)
{
    // Every kind of line end and every run of them at each place of two
    // scans and of the bytes behind them, pairs across the end of a scan,
    // a message's CR LF lines of 76 bytes with a lone LF or CR among them,
    // and bytes above ASCII; in calls of every size from 1 to 40 bytes, in
    // each mode.
    std::vector<std::string> texts = {"", "\r", "\n", "\r\n", "\n\r", "\r\r\n\n"};
    for (char const* end : {"\r\n", "\n", "\r", "\r\r", "\n\n", "\n\r", "\r\n\r", "\r\r\n", "\r\n\r\n"}) {
        for (size_t length : {15, 16, 17, 31, 32, 33, 48}) {
            for (size_t at = 0; at <= length; ++at) {
                std::string text(length, '\xE9');
                text.insert(at, end);
                texts.push_back(text);
            }
        }
    }
    std::string message;
    for (int i = 0; i < 40; ++i) {
        message += std::string(static_cast<size_t>(74 + i % 3), i % 2 ? 'q' : '\xC3') + (i % 2 ? "=\r\n" : "\r\n");
        if (i % 13 == 5) message += "lone\n";
        if (i % 17 == 9) message += "lone\r";
    }
    texts.push_back(message);
    struct Way {
        char const* newline;
        int mode;
    };
    for (Way const way : {Way{"\r\n", 0}, Way{"\n", 1}, Way{"<br>", 2}}) {
        for (std::string const& text : texts) {
            SCOPED_TRACE(::testing::PrintToString(text) + " in mode " + std::to_string(way.mode));
            std::string const expected = convertedBytewise(text, way.newline, way.mode);
            for (size_t piece = 1; piece <= 40; ++piece) {
                std::string output;
                {
                    String sink(&output);
                    NewlineConverter stage(&sink, way.newline, std::strlen(way.newline), way.mode);
                    for (size_t at = 0; at < text.size(); at += piece) {
                        stage.append(text.data() + at, std::min(piece, text.size() - at), false);
                    }
                }
                ASSERT_EQ(output, expected) << "in calls of " << piece;
            }
        }
    }
}

TEST(NewlineConverter, PairCutByACall)
{
    Recorder sink;
    NewlineConverter stage(&sink, "\r\n", 2, 2);
    stage.append("a\r", 2, false);
    stage.append("\nb", 2, false);
    EXPECT_EQ(sink.text(), "a\r\nb");
    // A flush forgets the CR: the LF after it is a line end of its own.
    stage.append("\r", 1, false);
    stage.flush();
    stage.append("\n", 1, false);
    EXPECT_EQ(sink.text(), "a\r\nb\r\n\r\n");
}

TEST(QuotedPrintableEncode, Rfc2045Rules)
{
    std::string const a72(72, 'a'), a73(73, 'a'), a74(74, 'a'), a80(80, 'a');
    expectCases(one<QuotedPrintableEncode>(),
                {
                    {"", ""},
                    {"Hello, world!", "Hello, world!"},
                    {"caf\xE9", "caf=E9"},
                    {"a=b", "a=3Db"},
                    {std::string("\x00\x7f\x80\xff", 4), "=00=7F=80=FF"},
                    {"tab\there", "tab\there"},
                    // Every line end becomes CR LF.
                    {"one\r\ntwo\nthree\rfour", "one\r\ntwo\r\nthree\r\nfour"},
                    // No line longer than 76 including the "=" of a soft break.
                    {a80, a75 + "=\r\naaaaa"},
                    {a73 + "\xE9", a73 + "=\r\n=E9"},
                    {a72 + "\xE9" + "b", a72 + "=E9=\r\nb"},
                    // A blank before a line end stays visible behind a soft break.
                    {"abc \n", "abc =\r\n\r\n"},
                    {"abc\t\r\nx", "abc\t=\r\n\r\nx"},
                    {a74 + " ", a74 + " =\r\n"},
                });
}

TEST(QuotedPrintableEncode, BlankAtTheVeryEndIsProtected)
{
    // The text ends without a line break: its last blank is escaped, so
    // that no transport can strip it as trailing white space.
    std::string const a73(73, 'a');
    expectCases(one<QuotedPrintableEncode>(), {
                                                  {"abc ", "abc=20"},
                                                  {"abc\t", "abc=09"},
                                                  {"a  ", "a =20"},
                                                  {" ", "=20"},
                                                  {"a b", "a b"},
                                                  {a73 + " ", a73 + "=20"},
                                              });
    // The same when the chain is flushed before it is destroyed.
    expectCases(one<QuotedPrintableEncode>(), {{"abc ", "abc=20"}, {"abc", "abc"}}, true);
}

namespace {

// The encoder as it read its input a byte at a time, kept as the reference
// for the one that finds its runs sixteen bytes at a time: the whole text
// (line ends already LF) in one call, at width 76.
std::string bytewiseQuotedPrintable(std::string const& text)
{
    auto const printable = [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F && c != '='); };
    auto const blank = [](char c) { return c == ' ' || c == '\t'; };
    auto const hex = [](char c) {
        char const digits[] = "0123456789ABCDEF";
        auto const byte = static_cast<unsigned char>(c);
        return std::string{'=', digits[byte >> 4], digits[byte & 15]};
    };
    int const width = 76;
    int const softAt = width - 1;
    std::string out;
    int column = 0;
    bool lastBlank = false;
    size_t p = 0;
    while (p != text.size()) {
        auto room = static_cast<size_t>(softAt > column ? softAt - column : 1);
        size_t const stop = p + std::min(room, text.size() - p);
        size_t q = p;
        while (q != stop && printable(text[q])) ++q;
        if (q != p) {
            out.append(text, p, q - p);
            column += static_cast<int>(q - p);
            lastBlank = blank(text[q - 1]);
            p = q;
            if (column >= softAt) {
                out += "=\r\n";
                column = 0;
                lastBlank = false;
            }
            continue;
        }
        char const byte = text[p++];
        if (byte == '\n') {
            if (lastBlank) out += "=\r\n";
            out += "\r\n";
            column = 0;
            lastBlank = false;
            continue;
        }
        if (column + 3 >= width) {
            out += "=\r\n" + hex(byte);
            column = 3;
        } else {
            out += hex(byte);
            column += 3;
            if (column >= softAt) {
                out += "=\r\n";
                column = 0;
            }
        }
        lastBlank = false;
    }
    // A blank that ends the text is written as its escape.
    if (lastBlank) {
        char const last = out.back();
        out.pop_back();
        out += hex(last);
    }
    return out;
}

} // namespace

TEST(QuotedPrintableEncode, WritesWhatTheBytewiseEncoderWrote)
{
    // HTML as the message writes it (attributes with "=" every few bytes,
    // long lines, text outside ASCII), and random texts of every kind of
    // byte with runs of every length around the sixteen the encoder reads
    // at a time; each fed whole and cut at random, stable or not.
    std::string html;
    for (int i = 0; i < 200; ++i) {
        html += "<td style=\"padding: " + std::to_string(i) + "px\" width=\"100%\"><a href=\"https://a.example/?q=" +
                std::to_string(i * 7) + "\">caf\xC3\xA9 " + std::string(static_cast<size_t>(i % 40), 'x') +
                "</a></td>" + (i % 7 == 0 ? "\n" : "") + (i % 11 == 0 ? " \n" : "");
    }
    std::vector<std::string> texts = {html, html + " ", std::string(300, 'a'), std::string(300, '=')};
    std::mt19937 random(2045);
    char const alphabet[] = {'a', 'b', ' ', '\t', '=', '\xC3', '\0', '\n', '~', '\x7F'};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t const length = random() % 700;
        // Long runs of one kind, then mixed bytes.
        while (text.size() < length) {
            char const c = alphabet[random() % sizeof alphabet];
            size_t const run = random() % 3 == 0 ? random() % 40 : 1;
            text.append(run, c);
        }
        texts.push_back(text);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string const& text = texts[i];
        SCOPED_TRACE(::testing::PrintToString(text.substr(0, 200)));
        std::string const expected = bytewiseQuotedPrintable(text);
        EXPECT_EQ(feed(one<QuotedPrintableEncode>(), text), expected);
        EXPECT_EQ(feed(one<QuotedPrintableEncode>(), text, Cut::Random, static_cast<unsigned>(i)), expected);
        EXPECT_EQ(feedStable(one<QuotedPrintableEncode>(), text, Cut::Random, static_cast<unsigned>(i) + 1), expected);
    }
}

namespace {

// The text with every line end (CR LF, lone CR, lone LF) as LF: what the
// bytewise encoder was given by the converter in front of it.
std::string lineEndsAsLF(std::string const& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// The text encoded in calls of `piece` bytes each.
std::string quotedInPieces(std::string const& text, size_t piece)
{
    std::string output;
    {
        String sink(&output);
        QuotedPrintableEncode stage(&sink);
        for (size_t at = 0; at < text.size(); at += piece) {
            stage.append(text.data() + at, std::min(piece, text.size() - at), false);
        }
    }
    return output;
}

} // namespace

TEST(QuotedPrintableEncode, ReadsEveryLineEndAsTheConverterDid)
{
    // Every kind of line end, pairs cut by the calls included, after blanks
    // and escapes, at each place of a 32-byte scan and around the width of
    // a line, fed in calls of every size from 1 to 40 bytes: the same as
    // the bytewise encoder writes for the text with LF line ends.
    std::vector<std::string> const ends = {"\r\n", "\n", "\r", "\r\r", "\n\r", "\r\n\r", "\r\r\n", " \r\n", "\t\r",
                                           "=\r\n", "\xE9\r", " \r"};
    std::vector<std::string> texts = {"\r", "\n", "\r\n", " ", "a \r", "\r\n\r\n", "x\r\n "};
    for (std::string const& end : ends) {
        for (size_t length : {0, 1, 14, 15, 16, 17, 31, 32, 33, 74, 75, 76, 77, 150}) {
            for (size_t at : {size_t{0}, length / 2, length}) {
                std::string text(length, 'a');
                text.insert(at, end);
                texts.push_back(text);
                texts.push_back(text + end + text);
            }
        }
    }
    std::string message;
    for (int i = 0; i < 60; ++i) {
        message += "<p style=\"margin: 0\">" + std::string(static_cast<size_t>(i * 3 % 90), 'w') + "caf\xC3\xA9 </p>" +
                   (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    texts.push_back(message);
    for (std::string const& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string const expected = bytewiseQuotedPrintable(lineEndsAsLF(text));
        for (size_t piece = 1; piece <= 40; ++piece) {
            ASSERT_EQ(quotedInPieces(text, piece), expected) << "in calls of " << piece;
        }
        ASSERT_EQ(feedStable(one<QuotedPrintableEncode>(), text, Cut::WithEmpty, 7), expected);
    }
    // A flush forgets the CR: the LF after it is a line end of its own.
    std::string output;
    {
        String sink(&output);
        QuotedPrintableEncode stage(&sink);
        stage.append("a\r", 2, false);
        stage.flush();
        stage.append("\nb", 2, false);
    }
    EXPECT_EQ(output, "a\r\n\r\nb");
}

namespace {

// `before`, a flush, then `after`, in one chain at width 76.
std::string quotedAroundAFlush(std::string const& before, std::string const& after)
{
    std::string output;
    {
        String sink(&output);
        QuotedPrintableEncode stage(&sink);
        stage.append(before.data(), before.size(), false);
        stage.flush();
        stage.append(after.data(), after.size(), false);
    }
    return output;
}

// The longest line of an encoded text, its soft break's "=" included.
size_t longestLine(std::string const& encoded)
{
    size_t longest = 0;
    for (size_t at = 0; at <= encoded.size();) {
        size_t end = encoded.find("\r\n", at);
        if (end == std::string::npos) end = encoded.size();
        longest = std::max(longest, end - at);
        at = end + 2;
    }
    return longest;
}

} // namespace

// A flush in mid-text writes a held blank as its escape, three characters
// where the blank took one: the text after it keeps to the width all the
// same, with its printable bytes as they are, and decodes to what went in.
TEST(QuotedPrintableEncode, KeepsItsWidthAfterAFlushInMidText)
{
    std::string const a71(71, 'a'), a72(72, 'a'), a73(73, 'a');
    struct {
        std::string before;
        std::string after;
        std::string expected;
    } const cases[] = {
        // 74 characters with the escape: "b" fills the line to 75, and its
        // soft break makes 76.
        {a71 + " ", "bc", a71 + "=20b=\r\nc"},
        // 75 with the escape: only the soft break's "=" fits behind it.
        {a72 + " ", "bc", a72 + "=20=\r\nbc"},
        {a72 + " ", "\xE9", a72 + "=20=\r\n=E9"},
        {a72 + " ", "\nb", a72 + "=20\r\nb"},
        // 76 with the escape: no room for a soft break behind it, so the
        // escape begins the next line.
        {a73 + " ", "bc", a73 + "=\r\n=20bc"},
        {a73 + " ", "\n", a73 + "=\r\n=20\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before + "|" + c.after));
        EXPECT_EQ(quotedAroundAFlush(c.before, c.after), c.expected);
    }

    // A blank held at every place of a line, and every kind of text after
    // the flush.
    std::vector<std::string> const afters = {"bc", std::string(100, 'b'), "\xE9\xE9", "=", "\n", "\r\nx", " ", "\t\n"};
    for (size_t length = 0; length <= 160; ++length) {
        for (std::string const& after : afters) {
            std::string const before = std::string(length, 'a') + " ";
            SCOPED_TRACE(::testing::PrintToString(before + "|" + after));
            std::string const encoded = quotedAroundAFlush(before, after);
            EXPECT_LE(longestLine(encoded), 76u);
            // Its line ends as CR LF.
            std::string text;
            for (char const byte : before + after) {
                if (byte == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
                text += byte;
            }
            EXPECT_EQ(feed(one<QuotedPrintableDecode>(), encoded), text);
        }
    }
}

TEST(QuotedPrintableDecode, Rfc2045Rules)
{
    expectCases(one<QuotedPrintableDecode>(),
                {
                    {"=41", "A"},
                    {"caf=E9 caf=e9", "caf\xE9 caf\xE9"},
                    {"line one\r\nline two\r\n", "line one\r\nline two\r\n"},
                    // Soft breaks: after CR LF, LF alone, or white space a
                    // transport added before the line end.
                    {"ab=\r\ncd", "abcd"},
                    {"ab=\ncd", "abcd"},
                    {"ab= \t \r\ncd", "abcd"},
                    {"ab=  \ncd", "abcd"},
                });
}

TEST(QuotedPrintableDecode, MalformedEscapesPassAsWritten)
{
    expectCases(one<QuotedPrintableDecode>(), {
                                                  {"=4g", "=4g"},
                                                  {"=g4", "=g4"},
                                                  {"==41", "=A"},
                                                  {"=4=41", "=4A"},
                                                  {"1+1=2", "1+1=2"},
                                                  {"= x", "= x"},
                                                  {"a= =41", "a= A"},
                                                  {"=\rx", "=\rx"},
                                                  // At the end of the text: "=" and one
                                                  // digit stay; a lone "=" is a soft break.
                                                  {"a=4", "a=4"},
                                                  {"a=", "a"},
                                                  {"a= ", "a"},
                                              });
}

TEST(Base64Encode, Rfc4648Vectors)
{
    expectCases(one<Base64Encode>(), {
                                         {"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg=="},
                                         {"fooba", "Zm9vYmE="},
                                         {"foobar", "Zm9vYmFy"},
                                         {std::string("\xff\xfe\x00", 3), "//4A"},
                                     });
}

TEST(Base64Encode, FlushEndsAGroupAndPassesTheFlushOn)
{
    Recorder sink;
    {
        Base64Encode stage(&sink);
        stage.append("fo", 2, false);
        EXPECT_EQ(sink.text(), "");
        stage.flush();
        EXPECT_EQ(sink.text(), "Zm8=");
        EXPECT_EQ(sink.flushes, 1);
        stage.append("foobar", 6, false);
    }
    EXPECT_EQ(sink.text(), "Zm8=Zm9vYmFy");
    for (auto const& call : sink.calls) EXPECT_FALSE(call.stable);
}

TEST(Base64Encode, LinesAreThoseASplitStageCuts)
{
    // The encoder cutting its own lines writes what a one-line encoder
    // with a Split stage of that width behind it writes (kept as the
    // reference): CR LF between lines, none after the last; every length
    // around a line's 57 bytes and a block's 4096 characters, cut every
    // way, and flushed before the end.
    std::mt19937 random(4648);
    std::vector<std::string> texts = {"", "f", "fo", "foo", std::string(57, 'x'), std::string(58, 'x')};
    for (size_t length : {56, 57, 114, 171, 3071, 3072, 3073, 5000, 20000}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(random());
        texts.push_back(text);
    }
    for (size_t width : {4, 8, 76}) {
        Builder const reference = [width](Result* sink) {
            auto split = std::make_unique<Split>(sink, width, std::string("\r\n"));
            Stages stages;
            stages.push_back(std::make_unique<Base64Encode>(split.get()));
            stages.push_back(std::move(split));
            return stages;
        };
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(texts[i].size()) + " bytes");
            std::string const expected = feed(reference, texts[i]);
            EXPECT_EQ(feed(one<Base64Encode>(width), texts[i]), expected);
            EXPECT_EQ(feed(one<Base64Encode>(width), texts[i], Cut::Random, static_cast<unsigned>(i)), expected);
            EXPECT_EQ(feed(one<Base64Encode>(width), texts[i], Cut::Bytes), expected);
            EXPECT_EQ(feed(one<Base64Encode>(width), texts[i], Cut::Random, static_cast<unsigned>(i), true),
                      feed(reference, texts[i], Cut::Random, static_cast<unsigned>(i), true));
        }
    }
}

TEST(Base64Decode, Rfc4648Vectors)
{
    expectCases(base64Decode(false), {
                                              {"", ""},
                                              {"Zg==", "f"},
                                              {"Zm8=", "fo"},
                                              {"Zm9v", "foo"},
                                              {"Zm9vYg==", "foob"},
                                              {"Zm9vYmE=", "fooba"},
                                              {"Zm9vYmFy", "foobar"},
                                              {"//4A", std::string("\xff\xfe\x00", 3)},
                                          });
    // With line breaks allowed.
    expectCases(base64Decode(true), {{"Zm9v\nYmFy\n", "foobar"}});
}

TEST(Base64Decode, UnfinishedAndJoinedTexts)
{
    expectCases(base64Decode(false), {
                                         // An unfinished group at the end is read as
                                         // if padded; one character holds no byte.
                                         {"Zg", "f"},
                                         {"Zm8", "fo"},
                                         {"Zm9vY", "foo"},
                                         // Texts joined one after the other.
                                         {"Zg==Zm8=", "ffo"},
                                         {"Zm9vYg==YmFy", "foobbar"},
                                     });
}

TEST(Base64Decode, GarbageDoesNoHarm)
{
    for (std::string garbage : {"!!!!", "Zm9", "====", "Zm9v!YmFy", "\x80\xff\x00\x01"}) {
        EXPECT_NO_THROW(feed(base64Decode(false), garbage, Cut::Whole));
        EXPECT_NO_THROW(feed(base64Decode(false), garbage, Cut::Bytes));
    }
}

TEST(Charset, ConvertsBetweenCharacterSets)
{
    expectCases(one<Charset>("utf-8", "iso-8859-1"), {{"caf\xE9", "caf\xC3\xA9"}});
    // A two-byte character cut between calls is converted whole.
    expectCases(one<Charset>("ISO-8859-1", "UTF-8"), {{"caf\xC3\xA9 cr\xC3\xA8me", "caf\xE9 cr\xE8me"}});
    // What the target lacks is transliterated.
    expectCases(one<Charset>("us-ascii", "utf-8"), {{"5\xE2\x82\xAC", "5EUR"}});
}

TEST(Charset, InvalidBytesBecomeTheReplacementCharacter)
{
    std::string const fffd = "\xEF\xBF\xBD";
    expectCases(one<Charset>("utf-8", "utf-8"), {
                                                    {"a\xFF" "b", "a" + fffd + "b"},
                                                    {"\xC3(", fffd + "("},
                                                    // Bytes still pending at the end are
                                                    // not dropped.
                                                    {"a\xC3", "a" + fffd},
                                                    {"a\xE2\x82", "a" + fffd},
                                                });
    // A target without U+FFFD gets its transliteration.
    expectCases(one<Charset>("iso-8859-1", "utf-8"), {{"a\xFF" "b", "a?b"}});
}

TEST(Utf8, WellFormedTextStaysAndTheRestIsRepairedAsTheCharsetStageDoes)
{
    std::string const fffd = "\xEF\xBF\xBD";
    struct Repair {
        std::string input;
        bool wellFormed;
        std::string repaired;
    };
    std::vector<Repair> const cases = {
        {"", true, ""},
        {"plain ASCII, long enough for a block", true, "plain ASCII, long enough for a block"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        // The ends of each range: U+0080, U+07FF, U+0800, U+D7FF, U+E000,
        // U+FFFF (a noncharacter is still UTF-8), U+10000, U+10FFFF.
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", true,
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"},
        {"\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {std::string("nul \0 and \x7F", 11), true, std::string("nul \0 and \x7F", 11)},
        // One U+FFFD per byte that begins no character.
        {"caf\xE9", false, "caf" + fffd},
        {"eight by\xE9tes", false, "eight by" + fffd + "tes"},
        {"\xC0\xAF", false, fffd + fffd},           // overlong "/"
        {"\xE0\x9F\xBF", false, fffd + fffd + fffd}, // overlong U+07FF
        {"\xED\xA0\x80", false, fffd + fffd + fffd}, // a surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
        {"\xF8\x88\x80\x80\x80", false, fffd + fffd + fffd + fffd + fffd},
        {"\xBF", false, fffd},
        {"\xC3(", false, fffd + "("},
        // A character cut off by the end of the text is one U+FFFD.
        {"a\xE2\x82", false, "a" + fffd},
        {"a\xF0\x9F\x98", false, "a" + fffd},
    };
    for (Repair const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(Utf8::wellFormed(c.input.data(), c.input.size()), c.wellFormed);
        std::string const repaired = Utf8::repaired(c.input.data(), c.input.size());
        EXPECT_EQ(repaired, c.repaired);
        EXPECT_TRUE(Utf8::wellFormed(repaired.data(), repaired.size()));
        // The same stage the readers of encoded words use.
        EXPECT_EQ(feed(one<Charset>("utf-8", "utf-8"), c.input), c.repaired);
    }
}

TEST(Charset, StatefulTargetEndsInItsInitialState)
{
    // HIRAGANA LETTER A is JIS 0x2422: ESC $ B, the two bytes, and ESC ( B
    // to go back to ASCII at the end of the text.
    expectCases(one<Charset>("ISO-2022-JP", "UTF-8"), {{"\xE3\x81\x82", "\x1B$B$\"\x1B(B"}});
    expectCases(one<Charset>("ISO-2022-JP", "UTF-8"), {{"\xE3\x81\x82", "\x1B$B$\"\x1B(B"}}, true);
}

TEST(Charset, UnknownCharacterSet)
{
    std::string output;
    String sink(&output);
    try {
        Charset stage(&sink, "utf-8", "x-no-such-charset");
        FAIL() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Conversion not possible");
    }
}

} // namespace
