// Hostile address lists and header lines: texts derived from real fields
// by truncating, flipping bits, splicing, inserting the grammar's own
// pieces and nesting comments and quotes, each parsed from a heap block of
// exactly its size (a read past the end is caught by the address
// sanitizer). Every parser fails only with a std::runtime_error and takes
// no more than its text; every field cut moves the header parser on; and
// whatever a strict or lenient list accepts is written so that it reads
// back strictly to the same addresses and names.

#include "helpers.h"

#include "mime/address.h"
#include "mime/displayname.h"
#include "mime/domainpart.h"
#include "mime/emptyline.h"
#include "mime/line.h"
#include "mime/localpart.h"
#include "mime/mailbox.h"
#include "mime/mailboxes.h"
#include "mime/parseerror.h"
#include "mime/target.h"
#include "mime/targets.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::vector<std::string> const fields = {
    "Ann Example <ann@example.org>, bob@example.org (Bob)",
    "\"Doe, Jane\" <jane@[127.0.0.1]>, x@[IPv6:2001:db8::1]",
    "Friends: a@example.org, \"B\" <b@example.org>;, c@example.org",
    "Undisclosed recipients:;",
    "=?utf-8?q?J=C3=B6rg_M=C3=BCller?= <joerg@b\xC3\xBC" "cher.example>",
    "=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?= <ab@xn--bcher-kva.example>",
    "\"john doe\"@example.org, j\xC3\xB6rg@example.org",
    "\"John\" \"Q.\" Public <jqp@example.org> (comment), <x@y.z>",
    "=?utf-8?b?SsO2cmc=?= <a.b.c@d.e.f>, \"a\\\"b\" <\"q\\\\x\"@example.org>",
    "To: a@b.c\r\n folded\r\nSubject: x\r\n\r\nbody",
    "Bad Name: x\r\n: empty\r\nX:\n\n",
};

std::vector<std::string> const pieces = {
    "<", ">", "@", ",", ";", ":", "\"", "(", ")", "[", "]", "\\", ".", " ", "\t", "\r\n ", "\r\n", "\n",
    "=?utf-8?q?", "=?utf-8?b?", "?=", "=C3=A9", "_", "\xC3\xA9", "\xFF", std::string("\0", 1), "\x7F", "xn--",
    "[IPv6:", "::1", "=?x-unknown?q?",
};

void nestQuotesAndComments(Mutator& mutator, std::string& text, size_t at)
{
    size_t depth = 1 + mutator.pick(20);
    char const open = "(\"<"[mutator.pick(3)];
    char const close = open == '(' ? ')' : open == '<' ? '>' : '"';
    std::string const closing(mutator.pick(depth + 1), close);
    text = text.substr(0, at) + std::string(depth, open) + text.substr(at) + closing;
}

// Runs `parse`; a std::runtime_error is the parser's own failure.
template <typename Parse>
void tolerate(Parse&& parse)
{
    try {
        parse();
    } catch (std::runtime_error const&) {
    }
}

// A name as it reads back: control characters taken as blanks, blank runs
// as one, no blanks at the ends.
std::string normalized(std::string const& name)
{
    std::string result;
    bool blank = true;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            blank = true;
            continue;
        }
        if (blank && !result.empty()) result += ' ';
        result += c;
        blank = false;
    }
    return result;
}

// Whether the text is well-formed UTF-8 (names that are not come back with
// U+FFFD where they had to be written as encoded words, which name UTF-8).
bool wellFormed(std::string const& text)
{
    size_t follow = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (follow > 0) {
            if ((byte & 0xC0) != 0x80) return false;
            --follow;
        } else if (byte >= 0xF8 || (byte >= 0x80 && byte < 0xC0)) {
            return false;
        } else {
            follow = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        }
    }
    return follow == 0;
}

// Writes a parsed list and reads it back strictly: the same entries, the
// same addresses, and (where the names were written raw) the same names.
void readsBack(Targets const& targets)
{
    for (Capabilities const* caps : {&Capabilities::utf8(), &Capabilities::standard()}) {
        if (!targets.encodable(*caps)) {
            EXPECT_THROW(MimeTest::written(targets, *caps), std::runtime_error);
            continue;
        }
        for (bool fold : {false, true}) {
            std::string value = fold ? MimeTest::unfolded(MimeTest::folded(targets, *caps, "To: ")).substr(4)
                                     : MimeTest::written(targets, *caps);
            SCOPED_TRACE(::testing::PrintToString(value));
            Range range(value);
            Targets back(range.data(), range.size, true);
            ASSERT_EQ(back.targets().size(), targets.targets().size());
            for (size_t i = 0; i < targets.targets().size(); ++i) {
                auto const& mine = targets.targets()[i]->mailboxes();
                auto const& theirs = back.targets()[i]->mailboxes();
                ASSERT_EQ(theirs.size(), mine.size());
                for (size_t j = 0; j < mine.size(); ++j) {
                    EXPECT_TRUE(theirs[j]->address() == mine[j]->address()) << mine[j]->address().utf8();
                    if (caps->eightbit && !fold && wellFormed(mine[j]->name().value())) {
                        EXPECT_EQ(normalized(theirs[j]->name().value()), normalized(mine[j]->name().value()));
                    }
                }
            }
        }
    }
}

// Cuts the text into header lines as the header parser does: every cut
// moves on, and no cut passes the end.
void cutLines(Range const& range)
{
    size_t at = 0;
    for (;;) {
        size_t const left = range.size - at;
        try {
            Line line(range.data() + at, left);
            ASSERT_GT(line.size(), 0u);
            ASSERT_LE(line.size(), left);
            ASSERT_LE(line.value().size(), line.value().rest());
            at += line.size();
        } catch (ParseError const& error) {
            ASSERT_GT(error.position(), 0u);
            ASSERT_LE(error.position(), left);
            at += error.position();
        } catch (EmptyLine const& error) {
            ASSERT_LE(error.length(), left);
            return;
        }
    }
}

void exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    Range const range(text);
    cutLines(range);
    for (bool strict : {true, false}) {
        tolerate([&] {
            Targets targets(range.data(), range.size, strict);
            EXPECT_LE(targets.consumed(), range.size);
            readsBack(targets);
        });
        tolerate([&] { EXPECT_LE(Mailboxes(range.data(), range.size, strict).consumed(), range.size); });
        tolerate([&] { EXPECT_LE(Target(range.data(), range.size, strict).consumed(), range.size); });
        tolerate([&] { EXPECT_LE(Mailbox(range.data(), range.size, strict).consumed(), range.size); });
        tolerate([&] { EXPECT_LE(Address(range.data(), range.size, strict).consumed(), range.size); });
    }
    tolerate([&] { EXPECT_LE(LocalPart(range.data(), range.size).consumed(), range.size); });
    tolerate([&] { EXPECT_LE(DomainPart(range.data(), range.size).consumed(), range.size); });
    tolerate([&] { EXPECT_LE(DisplayName(range.data(), range.size).consumed(), range.size); });
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(fields, seed, {.tokens = pieces, .wrap = nestQuotesAndComments});
    for (size_t i = 0; i < count; ++i) {
        exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(AddressRobustness, MutatedFields1) { run(1, 1500); }
TEST(AddressRobustness, MutatedFields2) { run(2, 1500); }

TEST(AddressRobustness, RandomBytes)
{
    std::mt19937 random(3);
    static char const alphabet[] = "()\"\\<>,;:@.[] \t\r\na0=?_";
    for (int i = 0; i < 1500; ++i) {
        std::string text(random() % 40, '\0');
        for (char& c : text) {
            c = random() % 3 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
        }
        exercise(text);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(AddressRobustness, LongAndDeepInput)
{
    // Long runs are walked, not recursed into: no stack grows with them.
    size_t const deep = 200000;
    std::string const comments = "a" + std::string(deep, '(') + std::string(deep, ')') + "@example.org";
    Range const commented(comments);
    EXPECT_EQ(Address(commented.data(), commented.size, true).local().value(), "a");

    std::string list;
    for (int i = 0; i < 5000; ++i) list += "Member <m" + std::to_string(i) + "@example.org>, , ";
    Range const members(list);
    EXPECT_EQ(Targets(members.data(), members.size, true).targets().size(), 5000u);

    std::string const words(deep, 'w');
    Range const name(words + " <a@b.c>");
    EXPECT_EQ(Mailbox(name.data(), name.size, true).name().longest(), deep);

    std::string folds = "X: a";
    for (int i = 0; i < 20000; ++i) folds += "\r\n b";
    Range const field(folds + "\r\n\r\n");
    EXPECT_EQ(Line(field.data(), field.size).size(), folds.size() + 2);
}

} // namespace
