// Our codecs checked against a second, independent implementation: Python's
// base64, quopri and email.header modules decode what we write, and we
// decode what they write.

#include "feed.h"
#include "filter/base64decode.h"
#include "filter/base64encode.h"
#include "filter/charset.h"
#include "filter/quotedprintabledecode.h"
#include "filter/quotedprintableencode.h"
#include "filter/rfc2231.h"
#include "filter/urldecode.h"
#include "filter/urlencode.h"
#include "filter/utf8.h"
#include "python.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace Quillmere::Filter;
using namespace FilterTest;

namespace {

Builder base64Decode()
{
    return [](Result* sink) {
        Stages stages;
        stages.push_back(std::make_unique<Base64Decode>(false, sink));
        return stages;
    };
}

std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Random bytes whose only line ends are CR LF pairs: quoted-printable is
// made for text, and turns every lone CR or LF into CR LF.
std::string randomLines(size_t size, unsigned seed)
{
    std::string bytes = randomBytes(size, seed);
    std::mt19937 random(seed + 1000);
    std::string text;
    for (char byte : bytes) {
        if (byte == '\r' || byte == '\n') byte = ' ';
        text += byte;
        if (random() % 40 == 0) text += "\r\n";
    }
    return text;
}

// The UTF-8 form of one code point.
std::string utf8(uint32_t code)
{
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

// Words of ASCII, accented Latin, CJK and emoji characters with the
// characters that matter to the codecs ("=", "_", "?", blanks before line
// ends) mixed in.
std::string randomText(size_t words, unsigned seed, bool lineBreaks)
{
    std::mt19937 random(seed);
    std::string const specials = "=_?.,()\"<>@:;\\~`!*+-/";
    std::string text;
    for (size_t w = 0; w < words; ++w) {
        size_t letters = 1 + random() % 9;
        for (size_t i = 0; i < letters; ++i) {
            switch (random() % 8) {
            case 0: text += utf8(0xC0 + random() % 0x140); break;
            case 1: text += utf8(0x4E00 + random() % 0x5000); break;
            case 2: text += utf8(0x1F600 + random() % 0x40); break;
            case 3: text += specials[random() % specials.size()]; break;
            default: text += static_cast<char>('a' + random() % 26); break;
            }
        }
        switch (random() % 10) {
        case 0:
            text += lineBreaks ? " \r\n" : "  ";
            break;
        case 1:
            text += lineBreaks ? "\r\n" : " ";
            break;
        case 2:
            text += '\t';
            break;
        default:
            text += ' ';
        }
    }
    return text;
}

TEST(CrossCheck, Base64WeWriteIsRead)
{
    std::vector<std::string> inputs = {"", "f", "fo", "foo", "hello, world"};
    for (unsigned seed = 1; seed <= 6; ++seed) inputs.push_back(randomBytes(seed * 37, seed));
    inputs.push_back(randomBytes(150000, 7));
    inputs.push_back(randomText(300, 8, true));
    std::vector<std::string> encoded;
    for (size_t i = 0; i < inputs.size(); ++i) {
        encoded.push_back(feed(one<Base64Encode>(), inputs[i], i % 2 ? Cut::Random : Cut::Whole, unsigned(i)));
    }
    std::vector<std::string> decoded = python("import base64\n"
                                              "def convert(data):\n"
                                              "    return base64.b64decode(data, validate=True)\n",
                                              encoded);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        EXPECT_EQ(encoded[i].find_first_of("\r\n "), std::string::npos);
        EXPECT_EQ(decoded[i], inputs[i]);
        // And we read our own text back, however it is cut.
        EXPECT_EQ(feed(base64Decode(), encoded[i], Cut::Random, unsigned(i)), inputs[i]);
    }
}

TEST(CrossCheck, Base64TheyWriteIsRead)
{
    std::string input = randomBytes(100000, 11);
    // One run writes both forms: the first input asks for one line, the
    // second for lines of 76 characters as in a mail body.
    std::vector<std::string> answers = python("import base64\n"
                                              "def convert(data):\n"
                                              "    if data.startswith(b'lines:'):\n"
                                              "        return base64.encodebytes(data[6:])\n"
                                              "    return base64.b64encode(data[4:])\n",
                                              {"one:" + input, "lines:" + input});
    std::string const& encoded = answers[0];
    for (Cut how : {Cut::Whole, Cut::Random, Cut::WithEmpty}) EXPECT_EQ(feed(base64Decode(), encoded, how), input);
    // Base64 broken into lines, as in a mail body, once its line breaks are
    // gone (as the transfer-encoding reader strips them).
    std::string const& lines = answers[1];
    EXPECT_NE(lines.find('\n'), std::string::npos);
    std::string joined;
    for (char c : lines) {
        if (c != '\n') joined += c;
    }
    EXPECT_EQ(feed(base64Decode(), joined, Cut::Random), input);
}

TEST(CrossCheck, QuotedPrintableWeWriteIsRead)
{
    std::vector<std::string> inputs = {"", "a", "trailing blank ", "=", std::string(200, 'x')};
    for (unsigned seed = 1; seed <= 5; ++seed) inputs.push_back(randomLines(seed * 300, seed));
    for (unsigned seed = 1; seed <= 5; ++seed) inputs.push_back(randomText(seed * 60, seed, true));
    std::vector<std::string> encodings;
    for (size_t i = 0; i < inputs.size(); ++i) {
        encodings.push_back(feed(one<QuotedPrintableEncode>(), inputs[i], i % 2 ? Cut::Random : Cut::Whole, unsigned(i)));
    }
    std::vector<std::string> decodings = python("import quopri\n"
                                                "def convert(data):\n"
                                                "    return quopri.decodestring(data)\n",
                                                encodings);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        std::string const& encoded = encodings[i];
        // Only 7-bit text, lines of at most 76 characters, no blank before a
        // line end or at the end of the text.
        std::istringstream lines(encoded);
        std::string line;
        while (std::getline(lines, line, '\n')) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_LE(line.size(), 76u) << line;
            if (!line.empty()) {
                EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
            }
            for (char c : line) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << line;
        }
        EXPECT_EQ(decodings[i], inputs[i]);
        EXPECT_EQ(feed(one<QuotedPrintableDecode>(), encoded, Cut::Random, unsigned(i)), inputs[i]);
    }
}

TEST(CrossCheck, QuotedPrintableTheyWriteIsRead)
{
    std::vector<std::string> inputs;
    for (unsigned seed = 1; seed <= 4; ++seed) inputs.push_back(randomText(200, seed + 20, true));
    // Python writes its line ends as they were in the input.
    std::vector<std::string> encodings = python("import quopri\n"
                                                "def convert(data):\n"
                                                "    return quopri.encodestring(data)\n",
                                                inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_FALSE(encodings[i].empty());
        for (Cut how : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            EXPECT_EQ(feed(one<QuotedPrintableDecode>(), encodings[i], how), inputs[i]);
        }
    }
}

TEST(CrossCheck, PercentEscapesWeWriteAreRead)
{
    std::string input = randomBytes(3000, 31) + randomText(100, 32, true);
    std::string form = feed(one<UrlEncode>(), input, Cut::Random);
    std::string extended = feed(one<Rfc2231>(), input, Cut::Random);
    // One run for the three: the first word of each input says what to do.
    std::vector<std::string> answers =
        python("import urllib.parse\n"
               "def convert(data):\n"
               "    task, _, data = data.partition(b' ')\n"
               "    if task == b'form':\n"
               "        return urllib.parse.unquote_to_bytes(data.decode('ascii').replace('+', ' '))\n"
               "    if task == b'extended':\n"
               "        return urllib.parse.unquote_to_bytes(data.decode('ascii'))\n"
               "    return urllib.parse.quote_plus(data, safe='').encode('ascii')\n",
               {"form " + form, "extended " + extended, "quote " + input});
    EXPECT_EQ(answers[0], input);
    EXPECT_EQ(answers[1], input);
    // What Python writes, we read.
    EXPECT_EQ(feed(one<UrlDecode>(), answers[2], Cut::Random), input);
}

// Python's decoder with "replace" writes one U+FFFD for each maximal
// subpart of an ill-formed sequence, as the Unicode standard recommends: the
// longest start of a well-formed sequence, or a single byte that starts
// none. The repair and the Charset stage from UTF-8 must give the same.
char const pythonRepair[] = "def convert(data):\n"
                            "    return data.decode('utf-8', 'replace').encode('utf-8')\n";

TEST(CrossCheck, Utf8RepairIsPythonsDecoder)
{
    std::vector<std::string> const inputs = {
        // A lead byte whose second byte is out of its range: each byte is
        // a subpart of its own, at the end of the text or before more.
        "\xE0\x80", "a\xE0\x80" "b", "\xF0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF",
        // A start of a sequence cut short: one U+FFFD for all of it.
        "\xE1\x80", "\xE1\x80(", "\xE2\x82(", "\xF0\x90\x80", "\xF0\x90\x80(", "\xF4\x8F\xBF", "\xE0\xA0",
        "\xF1\x80\x80\xC3\xA9", "\xC2", "\xF0\x9F\x98\xF0\x9F\x98\x80",
        // Bytes that start nothing.
        "\x80\xBF", "\xF5\x80", "\xFF\xFE", "caf\xE9 cr\xE8me",
        // Well-formed text stays.
        "", "plain", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
    };
    std::vector<std::string> const expected = python(pythonRepair, inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(inputs[i]));
        EXPECT_EQ(Utf8::repaired(inputs[i].data(), inputs[i].size()), expected[i]);
        EXPECT_EQ(Utf8::wellFormed(inputs[i].data(), inputs[i].size()), expected[i] == inputs[i]);
        // Fed whole, byte by byte and in pieces: a cut never changes it.
        expectAllWays(one<Charset>("utf-8", "utf-8"), inputs[i], expected[i]);
    }
}

TEST(CrossCheck, Utf8RepairIsPythonsDecoderForEveryShortSequence)
{
    // Every sequence of one and two bytes, and of three and four bytes
    // drawn from the bytes at the edges of the ranges that matter; each on
    // a line of its own. A line feed ends any subpart, so the whole text is
    // one input and its lines are compared one by one.
    std::string const edges("\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE\xEF\xF0"
                            "\xF1\xF3\xF4\xF5\xFF",
                            25);
    std::vector<std::string> sequences;
    for (int a = 0; a < 256; ++a) {
        sequences.emplace_back(1, static_cast<char>(a));
        for (int b = 0; b < 256; ++b) sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    for (char a : edges) {
        for (char b : edges) {
            for (char c : edges) {
                sequences.push_back({a, b, c});
                for (char d : edges) sequences.push_back({a, b, c, d});
            }
        }
    }
    std::string text;
    for (std::string const& sequence : sequences) {
        if (sequence.find('\n') != std::string::npos) continue;
        text += sequence;
        text += '\n';
    }
    std::string const expected = python(pythonRepair, text);
    ASSERT_FALSE(expected.empty());
    auto lines = [](std::string const& all) {
        std::vector<std::string> split;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            split.push_back(all.substr(at, end - at));
        }
        return split;
    };
    std::vector<std::string> const inputs = lines(text);
    std::vector<std::string> const wanted = lines(expected);
    std::vector<std::string> const repaired = lines(Utf8::repaired(text.data(), text.size()));
    std::vector<std::string> const converted = lines(feed(one<Charset>("utf-8", "utf-8"), text, Cut::Random));
    ASSERT_EQ(wanted.size(), inputs.size());
    ASSERT_EQ(repaired.size(), inputs.size());
    ASSERT_EQ(converted.size(), inputs.size());
    size_t repairs = 0;
    size_t conversions = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (repaired[i] != wanted[i] && ++repairs <= 5) {
            ADD_FAILURE() << "repaired " << ::testing::PrintToString(inputs[i]) << ": "
                          << ::testing::PrintToString(repaired[i]) << ", Python "
                          << ::testing::PrintToString(wanted[i]);
        }
        if (converted[i] != wanted[i] && ++conversions <= 5) {
            ADD_FAILURE() << "converted " << ::testing::PrintToString(inputs[i]) << ": "
                          << ::testing::PrintToString(converted[i]) << ", Python "
                          << ::testing::PrintToString(wanted[i]);
        }
    }
    EXPECT_EQ(repairs, 0u) << "of " << inputs.size();
    EXPECT_EQ(conversions, 0u) << "of " << inputs.size();
}

} // namespace
