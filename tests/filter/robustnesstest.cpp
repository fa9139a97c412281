// Hostile coded text: base64, quoted-printable, percent escapes, text in
// other character sets and header text with RFC 2047 encoded words, derived
// from the other tests' vectors by truncating, flipping bits, splicing and
// inserting the codings' own pieces, fed to the decoders cut in every way.
// A decoder never fails on what it reads (only iconv's "Conversion not
// possible" for an unknown character set when the stage is made), its output
// does not depend on how the input is cut, and it never passes on bytes of
// its own buffers as stable. Any bytes survive a trip through an encoder and
// its decoder.

#include "feed.h"
#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/charset.h"
#include "filter/encodedmimeword.h"
#include "filter/hexdecode.h"
#include "filter/hexencode.h"
#include "filter/mimeheaderdecode.h"
#include "filter/mimeheaderencode.h"
#include "filter/mimeword.h"
#include "filter/newlineconverter.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/rfc2231.h"
#include "filter/string.h"
#include "filter/urldecode.h"
#include "filter/urlencode.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillmere::Filter;
using namespace FilterTest;
using Glimmerant::Testing::Mutator;

namespace {

// The output of `build` for `input`, which must be the same however the
// input is cut, flushed or not, into a String or (passed as stable) into a
// Memory read after the chain is gone.
std::string decodeEveryWay(Builder const& build, std::string const& input, unsigned seed)
{
    SCOPED_TRACE(::testing::PrintToString(input));
    std::string const whole = feed(build, input, Cut::Whole);
    EXPECT_EQ(feed(build, input, Cut::Bytes), whole);
    EXPECT_EQ(feed(build, input, Cut::Random, seed), whole);
    EXPECT_EQ(feed(build, input, Cut::WithEmpty, seed + 1, true), whole);
    EXPECT_EQ(feedStable(build, input, Cut::Random, seed + 2), whole);
    return whole;
}

Builder base64Decode(bool multiline)
{
    return [=](Result* sink) {
        Stages stages;
        stages.push_back(std::make_unique<Base64Decode>(multiline, sink));
        return stages;
    };
}

Builder charset(char const* target, char const* source)
{
    return one<Charset>(target, source);
}

void runDecoder(Builder const& build, std::vector<std::string> corpus, std::vector<std::string> pieces, uint32_t seed,
                size_t count)
{
    Mutator mutator(std::move(corpus), seed, {.tokens = std::move(pieces)});
    for (size_t i = 0; i < count; ++i) {
        decodeEveryWay(build, mutator.next(), static_cast<unsigned>(i));
        if (::testing::Test::HasFailure()) return;
    }
}

std::vector<std::string> const base64Texts = {
    "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "//4A", "Zg==Zm8=", "Zm9vYg==YmFy",
    "SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=", "Zm9v\r\nYmFy\r\n", "Y2Fmw6k=",
};

TEST(FilterRobustness, Base64Decode)
{
    // Text of the base64 alphabet, padding in any place included, decodes
    // the same however it is cut; with line breaks allowed, blanks and line
    // breaks anywhere too.
    std::vector<std::string> const pieces = {"=", "==", "===", "\r\n", " ", "\t", "+", "/", "A"};
    static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (bool multiline : {false, true}) {
        Mutator mutator(base64Texts, multiline ? 2 : 1, {.tokens = pieces});
        for (unsigned i = 0; i < 700; ++i) {
            std::string text = mutator.next();
            for (char& c : text) {
                bool const blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
                if (!(multiline && blank) && std::string_view(alphabet).find(c) == std::string_view::npos) {
                    c = alphabet[static_cast<unsigned char>(c) % (sizeof alphabet - 1)];
                }
            }
            decodeEveryWay(base64Decode(multiline), text, i);
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Anything else gives whatever the library makes of it (possibly
    // nothing, and not the same for every cut), but does no harm.
    Mutator garbage(base64Texts, 3, {.tokens = pieces});
    for (unsigned i = 0; i < 700; ++i) {
        std::string const text = garbage.next();
        for (Cut how : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            (void)feed(base64Decode(i % 2 == 0), text, how, i, true);
            (void)feedStable(base64Decode(i % 2 == 0), text, how, i);
        }
    }
}

std::vector<std::string> const quotedTexts = {
    "caf=C3=A9 au lait", "soft =\r\nbreak", "soft =  \r\nbreak with blanks", "==41", "=4", "a=\r\n",
    "trailing blank =20\r\n", "=3D=3d=3F", "line one\r\nline two\r\n", "=\n=\r=",
};

TEST(FilterRobustness, QuotedPrintableDecode)
{
    runDecoder(one<QuotedPrintableDecode>(), quotedTexts, {"=", "=\r\n", "= \t", "=0", "=Z", "\r", "\n", " "}, 3,
               1500);
}

std::vector<std::string> const escapedTexts = {
    "%41", "a+b", "caf%c3%A9+au+lait", "%00%ff", "100%", "a%4", "%%41", "%zz", "a%2", "%e2%82%ac",
};

TEST(FilterRobustness, PercentDecoders)
{
    std::vector<std::string> const pieces = {"%", "%%", "%4", "%g", "+", "%2B", "%0"};
    runDecoder(one<UrlDecode>(), escapedTexts, pieces, 4, 700);
    runDecoder(one<HexDecode>(), escapedTexts, pieces, 5, 700);
}

std::vector<std::string> const charsetTexts = {
    "caf\xC3\xA9 cr\xC3\xA8me", "5\xE2\x82\xAC", "\xE3\x81\x82\xE6\x97\xA5", "\xF0\x9F\x98\x80", "plain",
    "caf\xE9", "\x1B$B$\"\x1B(B", "\xFF\xFE" "a\0b\0",
};

TEST(FilterRobustness, CharsetConversions)
{
    // Character sets with multibyte, stateful and 16-bit forms, as sources
    // of hostile bytes and as targets.
    char const* const sets[][2] = {
        {"utf-8", "utf-8"},       {"utf-8", "iso-8859-1"}, {"iso-8859-1", "utf-8"}, {"us-ascii", "utf-8"},
        {"ISO-2022-JP", "UTF-8"}, {"UTF-8", "ISO-2022-JP"}, {"UTF-8", "UTF-16"},    {"UTF-16LE", "UTF-8"},
        {"UTF-8", "SHIFT_JIS"},   {"UTF-8", "GB18030"},     {"UTF-8", "BIG5"},       {"UTF-7", "UTF-8"},
        {"UTF-8", "UTF-7"},
    };
    std::vector<std::string> const pieces = {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x1B", "\x1B$B", "\x1B(B", "\x80",
                                             "\xFF", std::string("\0", 1), "+", "-", "+AGE-"};
    uint32_t seed = 6;
    for (auto const& set : sets) {
        SCOPED_TRACE(std::string(set[1]) + " to " + set[0]);
        runDecoder(charset(set[0], set[1]), charsetTexts, pieces, seed++, 150);
    }
}

std::vector<std::string> const headerTexts = {
    "=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=",
    "=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=",
    "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
    "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
    "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
    "=?US-ASCII*EN?Q?Keith_Moore?=",
    "  Hello \t  world ",
    "=?utf-8?b?Y2Fmw6k=?= au lait",
    "=?utf-8?x?abc?= =?abc?= =?utf-8?q?abc",
    "Hello =?x-no-such-charset?q?abc?= world",
    "=?utf-8?q?a=ZZb=4?= =?utf-8?q?100=?=",
    "=?ISO-2022-JP?B?GyRCJCIbKEI=?=",
    "=?UTF-16?B?//5hAA==?=",
};

TEST(FilterRobustness, HeaderDecode)
{
    std::vector<std::string> const pieces = {"=?", "?=", "?q?", "?b?", "?Q?", "=?utf-8?q?", "=?utf-16?b?", "*",
                                             "_", "=", "\r\n ", "\t", "?", "=?x?q?", "=?utf-7?q?+"};
    runDecoder(one<MimeHeaderDecode>("utf-8"), headerTexts, pieces, 20, 1500);
}

TEST(FilterRobustness, SingleWords)
{
    // One word read alone, and written into other character sets.
    Mutator mutator(headerTexts, 21, {.tokens = {"=?", "?=", "?q?", "?b?", "*", "="}});
    for (int i = 0; i < 3000; ++i) {
        std::string const text = mutator.next();
        auto bytes = std::make_unique<char[]>(text.size());
        std::memcpy(bytes.get(), text.data(), text.size());
        MimeWord word(bytes.get(), text.size(), false);
        if (word.encoded()) {
            ASSERT_GE(word.data(), bytes.get());
            ASSERT_LE(word.data() + word.size(), bytes.get() + text.size());
        }
        for (char const* target : {"utf-8", "iso-8859-1", "utf-16"}) {
            std::string output;
            String sink(&output);
            word.write(target, &sink);
        }
    }
}

// Random bytes, and random text of the characters headers carry.
std::string randomText(Mutator& mutator)
{
    if (mutator.pick(2) == 0) return mutator.bytes(mutator.pick(200));
    static std::vector<std::string> const pieces = {"a",  "Z", " ", "  ", "\t", "\r\n", "\n", "=", "?", "_", ".",
                                                    "=?", "?=", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                                    "(", "\"", "%", "+", "\xFF"};
    std::string text;
    for (size_t n = mutator.pick(60); n > 0; --n) text += pieces[mutator.pick(pieces.size())];
    return text;
}

// `text` with every line end (CR LF, lone LF, lone CR) written CR LF.
std::string crlf(std::string const& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            result += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

TEST(FilterRobustness, AnyBytesSurviveEncodeAndDecode)
{
    Mutator mutator({""}, 30);
    for (unsigned i = 0; i < 700; ++i) {
        std::string const text = randomText(mutator);
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string const base64 = feed(one<Base64Encode>(), text, Cut::Random, i, true);
        EXPECT_EQ(decodeEveryWay(base64Decode(false), base64, i), text);
        // Quoted-printable text has CR LF line ends, whatever the input had.
        std::string const quoted = feed(one<QuotedPrintableEncode>(), text, Cut::Random, i);
        EXPECT_EQ(decodeEveryWay(one<QuotedPrintableDecode>(), quoted, i), crlf(text));
        std::string const url = feed(one<UrlEncode>(), text, Cut::Random, i);
        EXPECT_EQ(decodeEveryWay(one<UrlDecode>(), url, i), text);
        std::string const rfc2231 = feed(one<Rfc2231>(), text, Cut::Random, i);
        EXPECT_EQ(decodeEveryWay(one<HexDecode>(), rfc2231, i), text);
        if (::testing::Test::HasFailure()) return;
    }
}

// The words of a text (separated by blanks, tabs, line breaks and NUL
// bytes) joined by single blanks; other white space inside a word comes
// back from an encoded word as a blank.
std::string normalised(std::string const& text)
{
    static char const separators[] = " \t\r\n";
    std::string_view const all(text);
    auto separator = [](char c) { return c == '\0' || std::string_view(separators).find(c) != std::string_view::npos; };
    std::string words;
    size_t at = 0;
    while (at < all.size()) {
        while (at < all.size() && separator(all[at])) ++at;
        if (at == all.size()) break;
        size_t end = at;
        while (end < all.size() && !separator(all[end])) ++end;
        if (!words.empty()) words += ' ';
        words += all.substr(at, end - at);
        at = end;
    }
    for (char& c : words) {
        if (c == '\v' || c == '\f') c = ' ';
    }
    return words;
}

TEST(FilterRobustness, HeaderTextSurvivesEncodeAndDecode)
{
    // Header text of any characters comes back word for word (bytes that
    // are not UTF-8 as U+FFFD), in every encoding context and line width.
    Mutator mutator({""}, 31);
    int const modes[] = {MimeHeaderEncoding::Unstructured, MimeHeaderEncoding::Phrase, MimeHeaderEncoding::Comment};
    for (unsigned i = 0; i < 600; ++i) {
        std::string text = randomText(mutator);
        // Only valid UTF-8 reads back unchanged.
        std::string valid = feed(charset("utf-8", "utf-8"), text, Cut::Whole);
        size_t const used = mutator.pick(80);
        size_t const width = mutator.pick(3) == 0 ? 2147483647 : 20 + mutator.pick(80);
        MimeHeaderEncoding const encoding(modes[i % 3]);
        std::string const encoded = feed(one<MimeHeaderEncode>(used, width, encoding), valid, Cut::Random, i);
        std::string const decoded = decodeEveryWay(one<MimeHeaderDecode>("utf-8"), encoded, i);
        EXPECT_EQ(decoded, normalised(valid)) << ::testing::PrintToString(encoded);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(FilterRobustness, EncodedWordsOfAnySize)
{
    Mutator mutator({""}, 32);
    MimeHeaderEncoding const encoding(MimeHeaderEncoding::Unstructured);
    for (int i = 0; i < 3000; ++i) {
        std::string const text = randomText(mutator);
        size_t const available = mutator.pick(90);
        EncodedMimeWord word;
        if (word.fill(text.data(), text.size(), available, encoding)) {
            EXPECT_LE(word.text().size(), available);
            EXPECT_LE(word.consumed(), text.size());
            EXPECT_GT(word.consumed(), 0u);
        } else {
            EXPECT_EQ(word.consumed(), 0u);
        }
    }
}

} // namespace
