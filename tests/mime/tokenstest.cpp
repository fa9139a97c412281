/*
 * Parses short texts with the token readers of the mail header grammar and compares the bytes
 * taken, the values and the error texts with fixed expectations. The usual path is a table of
 * cases, a Range holding the text, a token built from that range, and then the token's accessors.
 * A comment or quoted string that does not start at the first byte takes nothing and is no error;
 * one that starts and does not end throws std::runtime_error, which expectError checks. Tests
 * share no tokens or other state, so they can run in any order.
 */
#include "mime/atom.h"
#include "mime/comment.h"
#include "mime/delimdetector.h"
#include "mime/digit.h"
#include "mime/formatting.h"
#include "mime/internal.h"
#include "mime/mess.h"
#include "mime/optional.h"
#include "mime/quotedstring.h"
#include "mime/require.h"
#include "mime/whitespace.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;

namespace {

// Expects `make` to throw std::runtime_error with `text`.
template <typename Make>
void expectError(Make&& make, char const* text)
{
    // Only std::runtime_error is caught. Another exception type leaves the helper and fails the
    // test through GoogleTest, so a wrong type is noticed as well as a wrong text.
    try {
        make();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), text);
    }
}

// Tokens must never read past their range: every case is parsed from a
// copy on the heap of exactly its size, where the address sanitizer sees
// any byte read beyond it.
struct Range {
    // An empty text gives new char[0], a pointer that is not null but may not be read, so the
    // empty cases also catch a token that looks at its first byte before checking the size.
    explicit Range(std::string const& text) : bytes(new char[text.size()]), size(text.size())
    {
        // No terminating NUL is copied, so a token that relied on one would run off the block.
        text.copy(bytes.get(), text.size());
    }
    // Owns the block and makes Range uncopyable. Pointers got from data(), including those a token
    // keeps, hold only while the Range lives.
    std::unique_ptr<char[]> bytes;
    size_t size;
    char const* data() const { return bytes.get(); }
};

TEST(Whitespace, BlanksFoldsAndComments)
{
    // With comments the first text takes 2 blanks, 20 bytes of nested comment and 1 blank, 23 in
    // all; without them it stops at the parenthesis after 2. A NUL byte is no blank and stops the
    // run at once.
    struct {
        std::string text;
        bool comments;
        size_t consumed;
    } const cases[] = {
        {"  (a (nested) comment) x", true, 23},
        {"  (a (nested) comment) x", false, 2},
        {" \t\r\n\v\fx", false, 6},
        {"(c)(d) (e)", true, 10},
        {"x ", true, 0},
        {"", true, 0},
        {std::string("\0 ", 2), true, 0},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(Whitespace(range.data(), range.size, c.comments).consumed(), c.consumed) << c.text;
    }
    // The comment is optional, but once opened it has to end: the reader throws instead of
    // settling for the one blank before it.
    expectError([] { Whitespace(" (open", 6, true); }, "unfinished comment");
}

TEST(Comment, NestingAndQuotedPairs)
{
    // Reading ends at the parenthesis that matches the first one: "(a(b)c) d" takes 7 bytes and
    // leaves " d". In the case with two backslashes the first escapes the second, so the
    // parenthesis after them does close.
    struct {
        std::string text;
        size_t consumed;
    } const cases[] = {
        // The escaped parenthesis does not close the comment.
        {"(a\\)b)", 6},
        {"(a(b)c) d", 7},
        {"()", 2},
        {"x(a)", 0},
        {"", 0},
        {"(\\\\)", 4},
        {"(\xC3\xA9)", 4},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(Comment(range.data(), range.size).consumed(), c.consumed) << c.text;
    }
    // In the last text the only closing parenthesis is escaped, so it counts as content and the
    // comment stays open.
    for (std::string text : {"(", "(a(b)c", "((a)", "(a\\)"}) {
        Range range(text);
        expectError([&] { Comment(range.data(), range.size); }, "unfinished comment");
    }
    // A backslash as the very last byte has nothing to escape and gets an error text of its own,
    // apart from the one for a missing parenthesis.
    Range cut("(a\\");
    expectError([&] { Comment(cut.data(), cut.size); }, "invalid comment (escaped character missing after backslash)");
}

TEST(QuotedString, ContentUnquotedAndUnfolded)
{
    // A quote, a, CR, LF, a tab, b, a backslash, a quote and the closing
    // quote: the tab is a blank, CR and LF vanish, the escaped quote stays.
    Range folded("\"a\r\n\tb\\\"\"");
    QuotedString value(folded.data(), folded.size);
    EXPECT_EQ(value.value(), "a b\"");
    // The count is of source bytes, quotes, backslash and line break included, so 9 bytes are
    // taken for a value of 4 characters.
    EXPECT_EQ(value.consumed(), 9u);
    EXPECT_FALSE(value.eightbit());

    // An escaped byte above 127 sets eightbit just as a bare one does. A text without an opening
    // quote gives an empty value as "" does; only consumed() tells them apart, 0 against 2.
    struct {
        std::string text;
        std::string value;
        size_t consumed;
        bool eightbit;
    } const cases[] = {
        {"\"\" rest", "", 2, false},
        {"\"two  blanks\"x", "two  blanks", 13, false},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9", 7, true},
        {"\"\\\xE9\"", "\xE9", 4, true},
        {"\"a\\\\b\"", "a\\b", 6, false},
        {"x\"a\"", "", 0, false},
        {"", "", 0, false},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        QuotedString parsed(range.data(), range.size);
        EXPECT_EQ(parsed.value(), c.value) << c.text;
        EXPECT_EQ(parsed.consumed(), c.consumed) << c.text;
        EXPECT_EQ(parsed.eightbit(), c.eightbit) << c.text;
    }
    for (std::string text : {"\"", "\"abc", "\"a\\\""}) {
        Range range(text);
        expectError([&] { QuotedString(range.data(), range.size); }, "unfinished quoted string");
    }
    Range cut("\"a\\");
    expectError([&] { QuotedString(cut.data(), cut.size); },
                "invalid quoted string (escaped character missing after backslash)");
}

// The checking forms answer exactly as the constructors do: the same
// bytes taken, the same error text, and nothing thrown.
TEST(CheckingForms, CommentQuotedStringAndWhitespaceAgreeWithTheConstructors)
{
    char const* const unfinishedComment = "unfinished comment";
    char const* const cutComment = "invalid comment (escaped character missing after backslash)";
    char const* const unfinishedQuote = "unfinished quoted string";
    char const* const cutQuote = "invalid quoted string (escaped character missing after backslash)";
    struct {
        std::string text;
        std::string comment;    // Comment: bytes taken, or the error
        std::string quoted;     // QuotedString
        std::string blank;      // Whitespace with comments
    } const cases[] = {
        {"(a\\)b) x", "6", "0", "7"},
        {" (a) (b)x", "0", "0", "8"},
        {"\"a\\\"b\" c", "0", "6", "0"},
        {"\"a(b\"", "0", "5", "0"},
        {"(a\"b)", "5", "0", "5"},
        {"", "0", "0", "0"},
        {"(", unfinishedComment, "0", unfinishedComment},
        {"  ((a)", "0", "0", unfinishedComment},
        {"(a\\", cutComment, "0", cutComment},
        {"\"", "0", unfinishedQuote, "0"},
        {"\"a\\", "0", cutQuote, "0"},
    };
    // Turns a constructor's result into one string, the count or the error text, so that a single
    // table column can hold either outcome.
    auto outcome = [](auto&& make) {
        try {
            return std::to_string(make());
        } catch (std::runtime_error const& error) {
            return std::string(error.what());
        }
    };
    // Does the same for read(), which reports failure by returning a text and success by returning
    // a null pointer.
    auto checked = [](char const* failure, size_t consumed) {
        return failure != nullptr ? std::string(failure) : std::to_string(consumed);
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        char const* data = range.data();
        size_t const size = range.size;
        EXPECT_EQ(outcome([&] { return Comment(data, size).consumed(); }), c.comment);
        EXPECT_EQ(outcome([&] { return QuotedString(data, size).consumed(); }), c.quoted);
        EXPECT_EQ(outcome([&] { return Whitespace(data, size, true).consumed(); }), c.blank);
        // A failure leaves the count as it was.
        size_t consumed = 99;
        // The 99 set before the call is larger than any count in the table, so it cannot be
        // mistaken for a real result. It is set again before each read() because a successful one
        // overwrites it.
        char const* failure = Comment::read(data, size, consumed);
        EXPECT_EQ(checked(failure, consumed), c.comment);
        if (failure != nullptr) {
            EXPECT_EQ(consumed, 99u);
        }
        consumed = 99;
        failure = QuotedString::read(data, size, consumed);
        EXPECT_EQ(checked(failure, consumed), c.quoted);
        if (failure != nullptr) {
            EXPECT_EQ(consumed, 99u);
        }
        consumed = 99;
        // For " (a) (b)x" this takes 8 bytes, since blanks and comments may alternate. Text such
        // as "  ((a)" fails here although Comment takes 0 bytes of it, because the blanks are
        // skipped first.
        failure = Whitespace::read(data, size, true, consumed);
        EXPECT_EQ(checked(failure, consumed), c.blank);
        if (failure != nullptr) {
            EXPECT_EQ(consumed, 99u);
        }
    }
}

TEST(Atom, WithAndWithoutSurroundings)
{
    // A blank, john, a blank, a one-letter comment, a blank and "<".
    Range text(" john (c) <");
    // The 10 bytes are 1 leading blank, 4 for john and 5 trailing: a blank, the three bytes of the
    // comment and another blank. The "<" is left for the next token.
    Atom withCfws(text.data(), text.size, true);
    EXPECT_EQ(std::string(withCfws.data(), withCfws.size()), "john");
    EXPECT_EQ(withCfws.leading(), 1u);
    EXPECT_EQ(withCfws.trailing(), 5u);
    EXPECT_EQ(withCfws.consumed(), 10u);
    // Pointers are compared, not contents: text() is the start of the range with the leading
    // blank, while data() starts at the j.
    EXPECT_EQ(withCfws.text(), text.data());
    EXPECT_TRUE(withCfws.ascii());

    // Without surroundings allowed, the leading blank is not skipped and the atom is empty, which
    // is no error.
    Range bare(" john");
    Atom without(bare.data(), bare.size, false);
    EXPECT_EQ(without.consumed(), 0u);
    EXPECT_EQ(without.size(), 0u);

    struct {
        std::string text;
        bool cfws;
        std::string atom;
        size_t consumed;
        bool ascii;
    } const cases[] = {
        {"a!#$%&'*+-/=?^_`{|}~z.x", false, "a!#$%&'*+-/=?^_`{|}~z", 21, true},
        {"caf\xC3\xA9 x", false, "caf\xC3\xA9", 5, false},
        {"ab\x7f" "c", false, "ab", 2, true},
        {"a\tb", false, "a", 1, true},
        {std::string("ab\0c", 4), false, "ab", 2, true},
        // Only white space: nothing of the atom, but the blanks are taken.
        {"   ", true, "", 3, true},
        {"  ;", true, "", 2, true},
    };
    // These characters end an atom, each tried directly behind "ab". The table below adds other
    // ends: a tab, DEL and NUL. Bytes above 127 do not end it but clear ascii().
    for (std::string specials : {"(", ")", "<", ">", "[", "]", ":", ";", "@", "\\", ",", ".", "\""}) {
        Range range("ab" + specials);
        EXPECT_EQ(Atom(range.data(), range.size, false).consumed(), 2u) << specials;
    }
    for (auto const& c : cases) {
        Range range(c.text);
        Atom atom(range.data(), range.size, c.cfws);
        EXPECT_EQ(std::string(atom.data(), atom.size()), c.atom) << c.text;
        EXPECT_EQ(atom.consumed(), c.consumed) << c.text;
        EXPECT_EQ(atom.ascii(), c.ascii) << c.text;
    }
    // The atom itself is complete; the error comes from the surroundings behind it, which are read
    // because the last argument is true.
    Range open("john (open");
    expectError([&] { Atom(open.data(), open.size, true); }, "unfinished comment");
}

TEST(Digit, LeadingDecimalRun)
{
    // Leading zeros count as taken, so "0042x" gives 42 and 4 bytes. A sign is no digit. Value 0
    // with 0 bytes taken means that there was no number, so a caller has to look at consumed() to
    // tell.
    struct {
        std::string text;
        int32_t value;
        size_t consumed;
    } const cases[] = {
        {"0042x", 42, 4}, {"x1", 0, 0}, {"", 0, 0}, {"-5", 0, 0}, {"2147483647", 2147483647, 10}, {"7", 7, 1},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        Digit digit(range.data(), range.size);
        EXPECT_EQ(digit.value(), c.value) << c.text;
        EXPECT_EQ(digit.consumed(), c.consumed) << c.text;
    }
    // The second number is one more than the largest int32_t. std::out_of_range derives from
    // std::logic_error, not std::runtime_error, so expectError would not catch it.
    for (std::string text : {"99999999999", "2147483648"}) {
        Range range(text);
        try {
            Digit digit(range.data(), range.size);
            ADD_FAILURE() << "no exception for " << text;
        } catch (std::out_of_range const& error) {
            EXPECT_STREQ(error.what(), "stoi");
        }
    }
}

TEST(Mess, SkipsToAStopOutsideCommentsAndQuotes)
{
    // The stop itself is not taken: the first text yields 13, that is 5 for the quoted string, 5
    // for the comment, 2 blanks and the x. A NUL byte ends the run like a stop does.
    struct {
        std::string text;
        char const* stops;
        size_t consumed;
    } const cases[] = {
        // A quoted string and a comment that hold the stop are skipped whole.
        {"\"a;b\" (c;d) x; rest", ";", 13},
        {"no stop here", ";", 12},
        {";", ";", 0},
        {"a,b;c", ",;", 1},
        {std::string("ab\0;", 4), ";", 2},
        // Malformed: the whole rest of the range.
        {"a (open; b", ";", 10},
        {"a \"open; b", ";", 10},
        {"a (x\\", ";", 5},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        // An unfinished comment or quoted string does not throw here, unlike in Comment and
        // QuotedString; the semicolon inside it is passed over to the end of the range.
        EXPECT_EQ(Mess(range.data(), range.size, c.stops).consumed(), c.consumed) << c.text;
    }
}

TEST(DelimDetector, ItemsBetweenDelimiters)
{
    // An item is one lower-case letter.
    std::vector<std::string> items;
    auto letter = [&](char const* data, size_t size) -> size_t {
        // The size is checked first, because at the end of the range data[0] would lie outside the
        // block.
        if (size == 0 || data[0] < 'a' || data[0] > 'z') return 0;
        items.emplace_back(data, 1);
        return 1;
    };
    // A comma, a blank, a comma, an item, two commas, a blank, an item, two
    // blanks and a letter where a delimiter is expected.
    Range list(", ,a,, b  c");
    DelimDetector detector(',', letter);
    // Of the 11 bytes all but the final c are taken: empty items and blanks are skipped, but after
    // b a comma is required before another item may start.
    EXPECT_EQ(detector.parse(list.data(), list.size), 10u);
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(detector.consumed(), 10u);

    // An item that takes nothing ends the run; a second call adds up.
    items.clear();
    Range more("d , X");
    // Takes d, a blank, the comma and a blank, then stops at X. parse() returns the 4 bytes of
    // this call, while consumed() adds them to the earlier 10.
    EXPECT_EQ(detector.parse(more.data(), more.size), 4u);
    EXPECT_EQ(items, (std::vector<std::string>{"d"}));
    EXPECT_EQ(detector.consumed(), 14u);

    // Errors of the item parser pass through.
    DelimDetector failing(';', [](char const*, size_t) -> size_t { throw std::runtime_error("bad item"); });
    expectError([&] { failing.parse("x", 1); }, "bad item");
}

TEST(Formatting, FlagsOfTexts)
{
    // The flags are independent answers, not steps of one scale: UTF-8 text fails ascii yet passes
    // atom, and "a/b?c=d" passes atom but not param. The empty text passes all five, and
    // dottedatom refuses a dot at either end or two in a row.
    struct {
        std::string text;
        bool ascii, atom, phrase, param, dottedatom;
    } const cases[] = {
        {"", true, true, true, true, true},
        {"word.word", true, false, false, true, true},
        {".word", true, false, false, true, false},
        {"word.", true, false, false, true, false},
        {"a..b", true, false, false, true, false},
        {"caf\xC3\xA9", false, true, true, true, true},
        {"a\tb", false, false, false, false, false},
        {"a\r\nb", false, false, false, false, false},
        {"two words", true, false, true, false, false},
        {"a,b", true, false, false, true, false},
        {"a/b?c=d", true, true, true, false, true},
        {"~`!#$%^&*-_+{}|'", true, true, true, true, true},
        {"a@b", true, false, false, false, false},
        {"(x)", true, false, false, false, false},
        {"\"q\"", true, false, false, false, false},
        {std::string("a\x7f"), false, false, false, false, false},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        Formatting f(range.data(), range.size);
        EXPECT_EQ(f.ascii(), c.ascii) << c.text;
        EXPECT_EQ(f.atom(), c.atom) << c.text;
        EXPECT_EQ(f.phrase(), c.phrase) << c.text;
        EXPECT_EQ(f.param(), c.param) << c.text;
        EXPECT_EQ(f.dottedatom(), c.dottedatom) << c.text;
    }
    // The building steps on their own.
    Formatting built("", 0);
    // Starting from the empty text, where all flags hold, each character can only take flags away:
    // the blank ends atom but not phrase.
    built.process('a');
    built.process(' ');
    EXPECT_TRUE(built.phrase());
    EXPECT_FALSE(built.atom());
    // Adding Ascii removes phrase and leaves ascii standing.
    built.add(Formatting::Ascii);
    EXPECT_FALSE(built.phrase());
    EXPECT_TRUE(built.ascii());
}

TEST(Markers, InternalOptionalRequire)
{
    char const text[] = "supplied";
    Internal internal(text, 8);
    // Compares addresses: Internal hands back the pointer it was given, so the text has to outlive
    // it. The size 8 leaves out the terminating NUL.
    EXPECT_EQ(internal.data(), text);
    EXPECT_EQ(internal.size(), 8u);
    // The consumed count follows presence, 0 or 1, and without an argument the marker is absent.
    EXPECT_FALSE(Optional().present());
    EXPECT_EQ(Optional().consumed(), 0u);
    EXPECT_TRUE(Optional(true).present());
    EXPECT_EQ(Optional(true).consumed(), 1u);
    EXPECT_EQ(Require().consumed(), 1u);
}

} // namespace
