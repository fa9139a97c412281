// Hostile header text through the grammar tokens: texts derived from the
// other tests' cases and from real header values by truncating, flipping
// bits, splicing, inserting the grammar's own pieces and nesting comments,
// each parsed from a heap block of exactly its size (a read past the end is
// caught by the address sanitizer). A token takes no more than its range,
// and fails only with its own std::runtime_error (or, for a number too large,
// std::out_of_range).

#include "mime/atom.h"
#include "mime/comment.h"
#include "mime/delimdetector.h"
#include "mime/digit.h"
#include "mime/formatting.h"
#include "mime/mess.h"
#include "mime/quotedstring.h"
#include "mime/whitespace.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;

namespace {

std::vector<std::string> const headers = {
    "  (a (nested) comment) x",
    "(a\\)b)",
    "\"two  blanks\"x",
    "\"caf\xC3\xA9\"",
    "\"a\\\\b\" rest",
    "a!#$%&'*+-/=?^_`{|}~ (c) ,",
    "0042x",
    "2147483647",
    "\"a;b\" (c;d) x; rest",
    "\"Ann Example\" <ann@example.org>, bob@example.org (Bob), \"Doe, Jane\" <jane@[127.0.0.1]>",
    "Undisclosed recipients:;",
    "multipart/alternative; boundary=\"=_abc\"; charset=utf-8 (comment) ",
    "attachment; filename*=utf-8''caf%C3%A9.pdf; size=123",
    "<1234@example.com> (Message (nested) id)",
    "Tue, 15 Nov 1994 08:12:31 +0000 (GMT)",
};

std::vector<std::string> const pieces = {
    "(", ")", "\"", "\\", "<", ">", "[", "]", ":", ";", "@", ",", ".", " ", "\t", "\r\n ", "\r\n", "=?",
    "?=", std::string("\0", 1), "\x7F", "\xC3\xA9", "\xFF", "99999999999", "0", "-",
};

// Opens comments or quoted strings a few levels deep before the rest of a
// text and closes some of them, all or none after it.
void nestComments(Mutator& mutator, std::string& text, size_t at)
{
    size_t depth = 1 + mutator.pick(40);
    bool quoted = mutator.pick(3) == 0;
    std::string open(depth, quoted ? '"' : '(');
    std::string close(mutator.pick(depth + 1), quoted ? '"' : ')');
    text = text.substr(0, at) + open + text.substr(at) + close;
}

// The bytes of a text in a heap block of exactly their size.
struct Range {
    explicit Range(std::string const& text) : bytes(std::make_unique<char[]>(text.size())), size(text.size())
    {
        text.copy(bytes.get(), text.size());
    }
    std::unique_ptr<char[]> bytes;
    size_t size;
    char const* data() const { return bytes.get(); }
};

// Runs `parse`; a std::runtime_error is the token's own failure.
template <typename Parse>
void tolerate(Parse&& parse)
{
    try {
        parse();
    } catch (std::runtime_error const&) {
    }
}

// Every token at every position of the text, as a header parser tries them.
void exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    Range const range(text);
    for (size_t at = 0; at <= range.size; ++at) {
        char const* data = range.data() + at;
        size_t const size = range.size - at;
        tolerate([&] { EXPECT_LE(Comment(data, size).consumed(), size); });
        tolerate([&] {
            QuotedString quoted(data, size);
            EXPECT_LE(quoted.consumed(), size);
            EXPECT_LE(quoted.value().size(), size);
        });
        tolerate([&] { EXPECT_LE(Whitespace(data, size, at % 2 == 0).consumed(), size); });
        tolerate([&] {
            Atom atom(data, size, at % 2 == 1);
            EXPECT_LE(atom.consumed(), size);
            EXPECT_LE(atom.leading() + atom.trailing(), atom.consumed());
        });
        try {
            Digit digit(data, size);
            EXPECT_LE(digit.consumed(), size);
            EXPECT_GE(digit.value(), 0);
        } catch (std::out_of_range const&) {
        }
        EXPECT_LE(Mess(data, size, ",;").consumed(), size);
        (void)Formatting(data, size).dottedatom();
    }
    // A list of addresses as the address parser walks it: items that take
    // an atom, a quoted string or a comment each.
    DelimDetector list(',', [](char const* data, size_t size) -> size_t {
        size_t taken = Mess(data, size, ",").consumed();
        return taken;
    });
    EXPECT_LE(list.parse(range.data(), range.size), range.size);
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(headers, seed, {.tokens = pieces, .wrap = nestComments});
    for (size_t i = 0; i < count; ++i) {
        exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(MimeTokenRobustness, MutatedHeaders1) { run(1, 2500); }
TEST(MimeTokenRobustness, MutatedHeaders2) { run(2, 2500); }

TEST(MimeTokenRobustness, RandomBytes)
{
    std::mt19937 random(3);
    static char const alphabet[] = "()\"\\<>,;:@.[] \t\r\na0";
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 40, '\0');
        for (char& c : text) {
            c = random() % 3 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
        }
        exercise(text);
    }
}

TEST(MimeTokenRobustness, DeepNestingAndLongRuns)
{
    // Nesting is counted, not recursed into: a million levels take no stack.
    size_t const deep = 1000000;
    std::string const nested = std::string(deep, '(') + std::string(deep, ')');
    Range const range(nested);
    EXPECT_EQ(Comment(range.data(), range.size).consumed(), range.size);
    EXPECT_EQ(Whitespace(range.data(), range.size, true).consumed(), range.size);
    EXPECT_EQ(Mess(range.data(), range.size, ";").consumed(), range.size);

    std::string const open = std::string(deep, '(') + "x";
    Range const unfinished(open);
    EXPECT_THROW(Comment(unfinished.data(), unfinished.size), std::runtime_error);
    EXPECT_EQ(Mess(unfinished.data(), unfinished.size, ";").consumed(), unfinished.size);

    std::string const escapes = "\"" + std::string(deep, '\\');
    Range const quoted(escapes);
    EXPECT_THROW(QuotedString(quoted.data(), quoted.size), std::runtime_error);

    std::string const digits = std::string(deep, '0') + "7";
    Range const number(digits);
    Digit digit(number.data(), number.size);
    EXPECT_EQ(digit.value(), 7);
    EXPECT_EQ(digit.consumed(), number.size);
}

} // namespace
