// Text written into the answers' JSON as a string: byte for byte what the
// answer's writer wrote before it scanned 16 bytes at a time (its escaper,
// kept in escapereference.h), for the escapes one by one, every byte
// value, runs that need no escape of every length around the width of a
// scan with escapes at each place in them, line ends of every kind at each
// place, texts many times the escaper's working block, and random texts,
// appended to text already there.

#include "json/escape.h"

#include "escapereference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

using JsonTest::reference;

// Both escapers append the same to the same text; false (with the failure
// recorded) where they do not.
bool same(std::string_view text, std::string const& before = "{\"mime\": ")
{
    std::string expected = before;
    reference(expected, text);
    std::string written = before;
    Quillmere::JSON::appendQuoted(written, text);
    EXPECT_EQ(written, expected) << ::testing::PrintToString(std::string(text));
    return written == expected;
}

TEST(JsonEscape, WritesEachEscape)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        char const* written;
    };
    Case const cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(a "quoted" \ back/slash)", R"("a \"quoted\" \\ back\/slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\0\x01\x1F\x0B"s, R"("\u0000\u0001\u001f\u000b")"},
        {"\x7F \xC3\xA9 \xE2\x80\xA8 \xFF", "\"\x7F \xC3\xA9 \xE2\x80\xA8 \xFF\""},
        {"=3D<p>line</p>\r\n", R"("=3D<p>line<\/p>\r\n")"},
    };
    for (Case const& c : cases) {
        std::string out;
        Quillmere::JSON::appendQuoted(out, c.text);
        EXPECT_EQ(out, c.written) << ::testing::PrintToString(c.text);
        same(c.text);
    }
}

TEST(JsonEscape, EveryByteAtEveryPlaceOfAScan)
{
    // Each byte value alone, and inside runs of plain bytes at every place,
    // so that it falls at each place of a 16-byte scan and in the bytes
    // after the last whole one.
    for (int byte = 0; byte < 256; ++byte) {
        std::string const one(1, static_cast<char>(byte));
        if (!same(one)) return;
        for (size_t length : {2, 15, 16, 17, 31, 32, 33, 47}) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'x');
                text[at] = static_cast<char>(byte);
                if (!same(text)) return;
            }
        }
    }
}

TEST(JsonEscape, LineEndsAtEveryPlaceOfAScan)
{
    // A message's CR LF is escaped as one piece: the pair, its CR or LF
    // alone and the pair reversed at every place of two scans, the pair cut
    // by the end of a scan and by the end of the text, and next to other
    // escapes.
    for (char const* end : {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\r\n\r\n", "\"\r\n/", "\r\n\x01"}) {
        for (size_t length : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33}) {
            for (size_t at = 0; at <= length; ++at) {
                std::string text(length, '=');
                text.insert(at, end);
                if (!same(text)) return;
            }
        }
    }
}

TEST(JsonEscape, LongTextsOfEveryDensity)
{
    // Texts many times the size of the escaper's working block: lines of a
    // quoted-printable message, all escapes (six bytes each), and plain
    // text with an escape at the last byte.
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "<td style=3D\"x\">a/b</td>=\r\n";
    std::string controls;
    for (int i = 0; i < 5000; ++i) controls += static_cast<char>(i % 32);
    std::string plain(10000, 'p');
    plain += '/';
    for (std::string const& text : {lines, controls, plain, std::string(4099, '\\')}) {
        if (!same(text)) return;
    }
}

TEST(JsonEscape, RandomTexts)
{
    // Bytes of any value, mostly plain and sometimes all escapes, in texts
    // up to a few KB.
    std::mt19937 random(17);
    for (int i = 0; i < 1000; ++i) {
        std::string text(random() % 2000, '\0');
        unsigned const plainShare = random() % 4;
        for (char& c : text) {
            c = static_cast<char>(random() % 4 < plainShare ? 'a' + random() % 26 : random() % 256);
        }
        if (!same(text, i % 2 == 0 ? "" : "{\"data\": 1, \"mime\": ")) return;
    }
}

} // namespace
