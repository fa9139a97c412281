// Hostile header blocks and parameter lists: texts derived from real ones
// by truncating, flipping bits, splicing and inserting the grammar's own
// pieces, each parsed from a heap block of exactly its size (a read past the
// end is caught by the address sanitizer). The header parser takes no more
// than its text; writing under each capability set either fails with a
// std::runtime_error or gives exactly one field per line, no line over the
// limit and, under the 7-bit set, no 8-bit byte; setters fed the same texts
// never add a field of the caller's making; parameter lists never fail, and
// what they hold is written so that it reads back the same.

#include "helpers.h"

#include "mime/header.h"
#include "mime/params.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::vector<std::string> const blocks = {
    "From: Ann <ann@example.org>\r\nTo: a@b.example, \"Doe, J\" <j@x.example>\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= hi\r\nX-Tag: a\r\n b\r\n"
    "Content-Type: text/plain; charset=\"utf-8\"; format=flowed\r\n"
    "Content-Disposition: attachment; filename*0*=utf-8''%e2%82; filename*1*=%ac; size=12\r\n"
    "List-Unsubscribe: <mailto:x@y.example>\r\n\r\nbody",
    "Received: from x (y [192.0.2.1])\r\n\tby z; Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <id@host>\r\n"
    "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\nSender: \"a  b\"@c.example\r\nCc: Team: x@y.example;\n\n",
    "Bad Name: x\r\n: empty\r\nX:\n\nrest",
    "Content-Type: multipart/mixed; boundary=\"==b  1==\"; title*=us-ascii'en'a%20b; (c) name=\"q\\\"x\"\r\n",
};

std::vector<std::string> const pieces = {
    ":", "\r\n", "\n", "\r", " ", "\t", "\r\n ", "\"", "\\", "=?utf-8?q?", "?=", "\xC3\xA9", "\xFF",
    std::string("\0", 1), ";", "*0*=", "*1=", "''", "%", "%e2", "(", ")", "<", ">", "@", ",", "=",
    std::string(1000, 'w'),
};

struct Parsed : Header {
    Parsed(char const* data, size_t size) { length = parse(data, size); }
    size_t length = 0;
};

Capabilities const reencode(true, true);

bool wellFormed(std::string const& text)
{
    size_t follow = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (follow > 0) {
            if ((byte & 0xC0) != 0x80) return false;
            --follow;
        } else if (byte >= 0xF5 || (byte >= 0x80 && byte < 0xC2)) {
            return false;
        } else {
            follow = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        }
    }
    return follow == 0;
}

// Writes the header under every set; what is written reads back as the
// same number of fields, with the same names.
void writesOneFieldPerLine(Header const& header)
{
    for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8(), &reencode}) {
        std::string written;
        try {
            written = MimeTest::written(header, *caps);
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(::testing::PrintToString(written));
        for (std::string const& line : MimeTest::lines(written)) ASSERT_LE(line.size(), caps->limits.bytes);
        if (!caps->eightbit) {
            for (char c : written) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        }
        Range const range(written);
        Parsed const back(range.data(), range.size);
        ASSERT_EQ(back.length, written.size());
        ASSERT_EQ(back.size(), header.size());
        for (size_t i = 0; i < header.size(); ++i) ASSERT_TRUE(back[i].key() == header[i].key());
    }
}

// Every parameter a list holds is written and read back strictly to the
// same name and value. (Names with a star are not attribute names of RFC
// 2231; a trailing one would read back as a marker.)
void paramsReadBack(Params const& params)
{
    for (auto const& param : params.params()) {
        std::string const name(param->key().name(), param->key().size());
        std::string const& value = param->value().value();
        if (name.find('*') != std::string::npos || !wellFormed(value)) continue;
        for (bool folded : {false, true}) {
            std::string const text = folded ? MimeTest::folded(*param, Capabilities::standard(), "")
                                            : MimeTest::written(*param, Capabilities::standard());
            SCOPED_TRACE(::testing::PrintToString(text));
            Range const range(text);
            Params const back(range.data(), range.size, true);
            ASSERT_EQ(back.params().size(), 1u);
            ASSERT_EQ(back.get(name.c_str()), value);
        }
    }
}

void exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    Range const range(text);
    if (range.size == 0) return;
    Parsed const header(range.data(), range.size);
    ASSERT_LE(header.length, range.size);
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        ASSERT_GE(line.data(), range.data());
        ASSERT_LE(line.data() + line.size(), range.data() + range.size);
        (void)line.valid();
        for (bool strict : {true, false}) paramsReadBack(Params(line.value().data(), line.value().size(), strict));
    }
    writesOneFieldPerLine(header);
    if (::testing::Test::HasFailure()) return;

    // The same text through the setters: refused, or one field each.
    std::string const value = text.c_str();
    Header made;
    for (char const* name : {"Subject", "To", "Sender", "Content-Disposition", "List-Unsubscribe"}) {
        try {
            made.set(name, value.c_str());
        } catch (std::runtime_error const&) {
        }
        made.append(name, value.c_str());
    }
    writesOneFieldPerLine(made);
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(blocks, seed, {.tokens = pieces});
    for (size_t i = 0; i < count; ++i) {
        exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(HeaderRobustness, MutatedBlocks1) { run(1, 800); }
TEST(HeaderRobustness, MutatedBlocks2) { run(2, 800); }

TEST(HeaderRobustness, ManyLinesAndPieces)
{
    // Long inputs are walked, not recursed into, and continuations are
    // joined without a walk over the list per piece.
    std::string block;
    for (int i = 0; i < 20000; ++i) block += "bad line " + std::to_string(i) + "\r\nX-" + std::to_string(i) + ": v\r\n";
    Range const lines(block + "\r\n");
    EXPECT_EQ(Parsed(lines.data(), lines.size).size(), 20000u);

    std::string list;
    for (int i = 19999; i >= 0; --i) list += "; n*" + std::to_string(i) + "=" + std::to_string(i % 10);
    Range const pieceList(list);
    Params const joined(pieceList.data(), pieceList.size, true);
    ASSERT_EQ(joined.params().size(), 1u);
    EXPECT_EQ(joined.get("n").size(), 20000u);
}

} // namespace
