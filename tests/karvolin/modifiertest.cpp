/*
 * Runs the modifiers by name on small values and compares what they give with expected texts. Most
 * tests are tables handed to check, which goes through apply to look the modifier up in a Data
 * object and call it; a declined modification, thrown as NoModification, becomes an empty optional
 * there. Since tables compare text alone, separate checks with holds look at the kind of value
 * where that matters. Date formatting is called directly with a fixed time, and ranges are
 * compared by key and entry. The last test feeds modifiers a value whose conversions throw, to see
 * that no other standard exception comes out.
 */
#include "karvolin/boolvalue.h"
#include "karvolin/data.h"
#include "karvolin/mapvalue.h"
#include "karvolin/modifiers.h"
#include "karvolin/nullvalue.h"
#include "karvolin/numericvalue.h"
#include "karvolin/stringvalue.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Karvolin::Data;
using Karvolin::Modifier;
using Karvolin::VariantValue;

namespace {

using Parameters = std::vector<VariantValue>;

// What a modifier gave: nothing when it declined.
std::optional<VariantValue> apply(std::string const& name, VariantValue const& input, Parameters const& parameters = {})
{
    // Built on the first call and kept for the later ones, so the modifier pointer taken from it
    // below stays usable during the call.
    static Data const data;
    Modifier* modifier = data.modifier(name.data(), name.size());
    // An unknown name is a mistake in the test, so it must not look like a modifier that declined.
    // The exception passes through check, and the test framework reports it as a failure.
    if (modifier == nullptr) throw std::logic_error("no modifier " + name);
    try {
        return modifier->modify(input, parameters);
    } catch (Modifier::NoModification const&) {
        // Only NoModification is turned into an empty result. Another exception goes on to the
        // test and fails it.
        return std::nullopt;
    }
}

// Tells whether the value behind a VariantValue is of the given class or one derived from it.
// Tests need it because the number -1 and the string "-1" have the same text.
template <typename Kind>
bool holds(VariantValue const& value)
{
    // A dynamic_cast of a null pointer gives null, so a VariantValue with no value behind it would
    // count as not holding the kind.
    return dynamic_cast<Kind const*>(value.shared().get()) != nullptr;
}

// One row: modifier, input, parameters, and the expected text (null: the
// modifier declines).
struct Case {
    char const* name;
    VariantValue input;
    Parameters parameters;
    // The row doesn't own this text: it must live until check returns. A pointer into a temporary
    // string is fine only while the table is written inside the call to check, because temporaries
    // last until the end of the full expression.
    char const* expected;
};

// Applies each row's modifier and compares the text of the result. It has to return void, because
// a failing ASSERT_TRUE leaves the function with a plain return; the rows after that one are then
// not run, but the calling test goes on.
void check(std::vector<Case> const& cases)
{
    for (auto const& test : cases) {
        // The trace names the row in failure messages, since all rows fail on the same source
        // lines. It asks the input for its text, so an input whose toString throws can't be used
        // in a table.
        SCOPED_TRACE(std::string(test.name) + " of \"" + test.input.toString() + "\" with " +
                     std::to_string(test.parameters.size()) + " parameters");
        auto result = apply(test.name, test.input, test.parameters);
        if (test.expected == nullptr) {
            // The streamed part is evaluated only when the expectation fails, that is, when there
            // is a result, so an empty optional is never dereferenced here.
            EXPECT_FALSE(result.has_value()) << "gave \"" << result->toString() << "\"";
        } else {
            // Must be the fatal form: the next line dereferences the result.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->toString(), test.expected);
        }
    }
}

// Only ASCII letters change case: the bytes c3 a9 pass through as they are. The literals are split
// before "f" because a hex escape takes in every hex digit that follows, so "\xa9f" would be read
// as one escape. By default capitalize leaves words with a digit alone ("x2"), and a single true
// parameter includes them ("X2"). On empty text capitalize gives empty text, while ucfirst
// declines.
TEST(Modifier, Case)
{
    check({
        {"upper", VariantValue("abc D\xc3\xa9" "f 1"), {}, "ABC D\xc3\xa9" "F 1"},
        {"toupper", VariantValue("abc D\xc3\xa9" "f 1"), {}, "ABC D\xc3\xa9" "F 1"},
        {"lower", VariantValue("ABC \xc3\x89X"), {}, "abc \xc3\x89x"},
        {"tolower", VariantValue("ABC \xc3\x89X"), {}, "abc \xc3\x89x"},
        {"upper", VariantValue(2.5), {}, "2.5"},
        {"capitalize", VariantValue("hello world x2"), {}, "Hello World x2"},
        {"capitalize", VariantValue("hello world x2"), {VariantValue(true)}, "Hello World X2"},
        {"capitalize", VariantValue("a1 b"), {}, "a1 B"},
        {"capitalize", VariantValue("a1 b"), {VariantValue(true)}, "A1 B"},
        // With two parameters the first is not read.
        {"capitalize", VariantValue("a1 b"), {VariantValue(true), VariantValue(true)}, "a1 B"},
        {"capitalize", VariantValue("tab\tnext\nline  two"), {}, "Tab\tNext\nLine  Two"},
        {"capitalize", VariantValue("  lead"), {}, "  Lead"},
        {"capitalize", VariantValue("\xc3\xa9t\xc3\xa9 x"), {}, "\xc3\xa9t\xc3\xa9 X"},
        {"capitalize", VariantValue(""), {}, ""},
        {"ucfirst", VariantValue("abc def"), {}, "Abc def"},
        {"ucfirst", VariantValue(""), {}, nullptr},
    });
}

// The parameter of trim is a set of characters, not a word: "xxaxyx" with "xy" loses x and y from
// both ends in whatever order and leaves "a". Without it, spaces, tabs and line ends go, but a
// vertical tab stays. A modifier such as default declines when the input isn't empty, or when it
// has no parameter to fall back on.
TEST(Modifier, JoiningAndTrimming)
{
    check({
        {"cat", VariantValue("a"), {VariantValue("b"), VariantValue(1), VariantValue(2.5), VariantValue(true)},
         "ab12.5true"},
        {"cat", VariantValue("a"), {}, "a"},
        {"default", VariantValue(""), {VariantValue(5)}, "5"},
        {"default", VariantValue(""), {}, nullptr},
        {"default", VariantValue("x"), {VariantValue("y")}, nullptr},
        {"default", VariantValue(), {VariantValue("fallback")}, "fallback"},
        {"trim", VariantValue("  a b \n"), {}, "a b"},
        {"trim", VariantValue("\ta\v"), {}, "a\v"},
        {"trim", VariantValue("xxaxyx"), {VariantValue("xy")}, "a"},
        {"trim", VariantValue(" \r\n\t"), {}, ""},
        {"trim", VariantValue(""), {}, ""},
        {"nl2br", VariantValue("a\nb\r\nc\n"), {}, "a<br />b\r<br />c<br />"},
        {"nl2br", VariantValue("none"), {}, "none"},
    });
    // default always gives a string, whatever the kind of its parameter.
    auto fallback = apply("default", VariantValue(""), {VariantValue(5)});
    // The number 5 was passed and the table has already seen the text "5"; what remains to be
    // checked is the kind, after making sure there is a value to look at.
    ASSERT_TRUE(fallback.has_value());
    EXPECT_TRUE(holds<Karvolin::StringValue>(*fallback));
}

// The replacement isn't searched again: "aaa" with a to aa gives six letters and ends. Indenting
// also applies to the empty line after a final line end, so "a\n" by 1 becomes " a\n ", and empty
// text counts as one line. Empty input to spacify declines without a parameter but gives empty
// text when an empty separator is passed.
TEST(Modifier, IndentReplaceSpacify)
{
    // 1048576 letters. Replacing each by 100 bytes would take 104857600 bytes, and spacing them
    // with 100 blanks 105906076, so both rows expect the modifier to decline.
    std::string const megabyte(1 << 20, 'a');
    check({
        {"indent", VariantValue("a\nb"), {}, "    a\n    b"},
        {"indent", VariantValue("a\nb"), {VariantValue(-1)}, "a\nb"},
        {"indent", VariantValue("a\nb"), {VariantValue(0)}, "a\nb"},
        {"indent", VariantValue("a\nb"), {VariantValue(2), VariantValue("->")}, "->->a\n->->b"},
        {"indent", VariantValue("a\n"), {VariantValue(1)}, " a\n "},
        {"indent", VariantValue(""), {VariantValue(3)}, "   "},
        // The count is a 32-bit int: 2^32 + 1 is 1.
        {"indent", VariantValue("a"), {VariantValue(4294967297L)}, " a"},
        // Absurd widths decline instead of exhausting memory.
        {"indent", VariantValue("a\nb"), {VariantValue(2147483647)}, nullptr},
        {"indent", VariantValue("a\nb"), {VariantValue(1000000), VariantValue("0123456789")}, nullptr},
        {"replace", VariantValue("aaa"), {VariantValue("a"), VariantValue("aa")}, "aaaaaa"},
        {"replace", VariantValue("abcabc"), {VariantValue("bc"), VariantValue("X")}, "aXaX"},
        {"replace", VariantValue("abc"), {VariantValue("x"), VariantValue("y")}, "abc"},
        {"replace", VariantValue("abab"), {VariantValue("ab"), VariantValue("")}, ""},
        {"replace", VariantValue(12321), {VariantValue(2), VariantValue(0)}, "10301"},
        {"replace", VariantValue("abc"), {}, nullptr},
        {"replace", VariantValue("abc"), {VariantValue("b")}, nullptr},
        // An empty search changes nothing (and ends).
        {"replace", VariantValue("abc"), {VariantValue(""), VariantValue("x")}, "abc"},
        {"replace", VariantValue("abc"), {VariantValue(""), VariantValue("")}, "abc"},
        {"replace", VariantValue(megabyte), {VariantValue("a"), VariantValue(std::string(100, 'b'))}, nullptr},
        {"spacify", VariantValue("abc"), {}, "a b c"},
        {"spacify", VariantValue("abc"), {VariantValue("-")}, "a-b-c"},
        {"spacify", VariantValue("abc"), {VariantValue("")}, "abc"},
        {"spacify", VariantValue("a"), {}, "a"},
        {"spacify", VariantValue(""), {}, nullptr},
        {"spacify", VariantValue(""), {VariantValue("")}, ""},
        {"spacify", VariantValue(megabyte), {VariantValue(std::string(100, ' '))}, nullptr},
    });
}

// The length includes the ending: 13 less 3 for "..." leaves 10 bytes of text, and the blank or
// cut word at their end is dropped, giving "the quick...". With 18, the 15 bytes left end exactly
// after "brown", which therefore stays whole. A true third parameter cuts at the byte and keeps
// the blank. Text no longer than the limit is unchanged, a limit of 0 gives nothing, a negative
// one changes nothing, and an ending longer than the limit is given in full. Without parameters,
// 100 letters become 77 and the ending, 80 in all.
TEST(Modifier, Truncate)
{
    check({
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(13)}, "the quick..."},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(13), VariantValue("..."), VariantValue(true)},
         "the quick ..."},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(18)}, "the quick brown..."},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(19)}, "the quick brown fox"},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(0)}, ""},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(-5)}, "the quick brown fox"},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(12), VariantValue("")}, "the quick"},
        {"truncate", VariantValue("the quick brown fox"), {VariantValue(3), VariantValue("[more]")}, "[more]"},
        {"truncate", VariantValue("abcdefghij"), {VariantValue(5)}, "ab..."},
        {"truncate", VariantValue(std::string(100, 'x')), {}, (std::string(77, 'x') + "...").c_str()},
        // Only the word cut at the end goes, not words before inner line ends.
        {"truncate", VariantValue("hello world\nfoo barbaz"), {VariantValue(20)}, "hello world\nfoo..."},
        {"truncate", VariantValue("one\ntwo three"), {VariantValue(11)}, "one\ntwo..."},
    });
}

// An offset equal to the length gives empty text, one past it or below zero declines, and a
// negative length means the rest of the text. An empty needle is found at the start: strstr gives
// the whole text and strpos gives 0.
TEST(Modifier, Substrings)
{
    check({
        {"substr", VariantValue("hello"), {VariantValue(1), VariantValue(3)}, "ell"},
        {"substr", VariantValue("hello"), {VariantValue(1)}, "ello"},
        {"substr", VariantValue("hello"), {VariantValue(5)}, ""},
        {"substr", VariantValue("hello"), {VariantValue(6)}, nullptr},
        {"substr", VariantValue("hello"), {VariantValue(-1)}, nullptr},
        {"substr", VariantValue("hello"), {VariantValue(1), VariantValue(-1)}, "ello"},
        {"substr", VariantValue("hello"), {}, nullptr},
        {"strstr", VariantValue("key=value=x"), {VariantValue("=")}, "=value=x"},
        {"strstr", VariantValue("key=value"), {VariantValue("="), VariantValue(true)}, "key"},
        {"strstr", VariantValue("key=value"), {VariantValue("")}, "key=value"},
        {"strstr", VariantValue("key"), {}, nullptr},
        {"strpos", VariantValue("abc"), {VariantValue("c")}, "2"},
        {"strpos", VariantValue("abc"), {VariantValue("x")}, "-1"},
        {"strpos", VariantValue("abc"), {VariantValue("")}, "0"},
        {"strpos", VariantValue("abc"), {}, nullptr},
    });
    // A needle that isn't found is still a result, not a refusal: strstr gives a null value. The
    // optional must therefore be filled, and the kind is checked apart from the tables.
    auto missing = apply("strstr", VariantValue("key"), {VariantValue("=")});
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(holds<Karvolin::NullValue>(*missing));
    auto position = apply("strpos", VariantValue("abc"), {VariantValue("x")});
    ASSERT_TRUE(position.has_value());
    EXPECT_TRUE(holds<Karvolin::NumericValue>(*position));
    // The table above saw only the text "-1"; this makes sure that the position can be used as a
    // number.
    EXPECT_EQ(position->toNumeric(), -1);
}

// A word needs a letter or digit in it: the lone dash in "a sentence - with a dash" doesn't count,
// which leaves 5, while "x-y" is one word. Characters and lengths are counted in bytes, so an
// accented letter in UTF-8 adds 2 to strlen. A run of line ends is one paragraph break: "a\n\nb"
// gives 2, not 3, yet text with no line end gives 0. The number 0 is not empty, but a list without
// entries is.
TEST(Modifier, Counting)
{
    VariantValue map = VariantValue::Map{{"a", VariantValue(1)}, {"b", VariantValue(2)}, {"c", VariantValue(3)}};
    VariantValue list = {VariantValue(1), VariantValue(2)};
    check({
        {"count_words", VariantValue("a sentence - with a dash"), {}, "5"},
        {"count_words", VariantValue("  leading  and trailing "), {}, "3"},
        {"count_words", VariantValue("\xc3\xbc" "ber caf\xc3\xa9 x-y"), {}, "3"},
        {"count_words", VariantValue("--- ... !"), {}, "0"},
        {"count_words", VariantValue(""), {}, "0"},
        {"count_characters", VariantValue("a b c"), {}, "3"},
        {"count_characters", VariantValue("a b c"), {VariantValue(true)}, "5"},
        {"count_characters", VariantValue("\t\n "), {}, "0"},
        {"count_paragraphs", VariantValue("a\r\nb"), {}, "2"},
        {"count_paragraphs", VariantValue("a\n\nb"), {}, "2"},
        {"count_paragraphs", VariantValue("a"), {}, "0"},
        {"count", map, {}, "3"},
        {"count", list, {}, "2"},
        {"count", VariantValue("string"), {}, "0"},
        {"strlen", VariantValue("h\xc3\xa9llo"), {}, "6"},
        {"strlen", VariantValue(42), {}, "2"},
        {"empty", list, {}, "false"},
        {"empty", VariantValue(0), {}, "false"},
        {"empty", VariantValue(), {}, "true"},
        {"empty", VariantValue(""), {}, "true"},
        {"empty", VariantValue(VariantValue::Vector{}), {}, "true"},
        {"empty", VariantValue(" "), {}, "false"},
    });
    // Counts must be numbers and emptiness a boolean, not strings that happen to read the same;
    // the table can't tell the difference.
    auto words = apply("count_words", VariantValue("two words"));
    ASSERT_TRUE(words.has_value());
    EXPECT_TRUE(holds<Karvolin::NumericValue>(*words));
    auto empty = apply("empty", VariantValue());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(holds<Karvolin::BoolValue>(*empty));
}

// Replacements can name groups ($2 $1) and the whole match ($&). A pattern that doesn't compile
// declines, and so does a call with only a pattern and no replacement.
TEST(Modifier, RegexReplace)
{
    // The pattern "x?" finds an empty match before each of the 20000 letters and one at the end.
    // Putting 1000 bytes at each of these 20001 places would make a text of 20021000 bytes.
    std::string const longText(20000, 'a');
    check({
        {"regex_replace", VariantValue("hello world"), {VariantValue("o"), VariantValue("0")}, "hell0 w0rld"},
        {"regex_replace", VariantValue("hello world"), {VariantValue("(\\w+) (\\w+)"), VariantValue("$2 $1")},
         "world hello"},
        {"regex_replace", VariantValue("a1b22c"), {VariantValue("\\d+"), VariantValue("<$&>")}, "a<1>b<22>c"},
        {"regex_replace", VariantValue("abc"), {VariantValue("["), VariantValue("x")}, nullptr},
        {"regex_replace", VariantValue("abc"), {VariantValue("(")}, nullptr},
        {"regex_replace", VariantValue("abc"), {VariantValue("a")}, nullptr},
        // Matches that exceed the library's complexity limit decline.
        {"regex_replace", VariantValue(std::string(1000, 'a')), {VariantValue("(a*)*b"), VariantValue("")}, nullptr},
        // So do results that would not fit in memory.
        {"regex_replace", VariantValue(longText), {VariantValue("x?"), VariantValue(std::string(1000, 'y'))},
         nullptr},
    });
}

// The parameters are decimals, decimal point and thousands separator. Rounding comes before
// grouping, so 999.5 becomes 1000 and then "1,000". Exact halves go to the even digit: 2.5 gives
// 2, 3.5 gives 4, and 0.0625 to three places gives 0.062. The sign takes no part in grouping, or
// -123456 would get a separator right after the minus. Only the first byte of a longer decimal
// point is used, and text that isn't a number counts as 0.
TEST(Modifier, NumberFormat)
{
    check({
        {"number_format", VariantValue(1234567.891), {VariantValue(2), VariantValue(","), VariantValue(".")},
         "1.234.567,89"},
        {"number_format", VariantValue(1234567.891), {VariantValue(2)}, "1234567.89"},
        {"number_format", VariantValue(1234567.891), {VariantValue(0), VariantValue("."), VariantValue(" ")},
         "1 234 568"},
        {"number_format", VariantValue(-1234.5), {VariantValue(1), VariantValue("."), VariantValue(",")}, "-1,234.5"},
        {"number_format", VariantValue(999.5), {VariantValue(0), VariantValue("."), VariantValue(",")}, "1,000"},
        {"number_format", VariantValue(2.5), {VariantValue(0)}, "2"},
        {"number_format", VariantValue(3.5), {VariantValue(0)}, "4"},
        {"number_format", VariantValue(3.14159), {VariantValue(2)}, "3.14"},
        {"number_format", VariantValue("1e3"), {VariantValue(1), VariantValue(",,")}, "1000,0"},
        {"number_format", VariantValue("abc"), {VariantValue(2)}, "0.00"},
        {"number_format", VariantValue(1234), {VariantValue(0), VariantValue(""), VariantValue("")}, "1234"},
        // A negative precision is a stream's default of six decimals.
        {"number_format", VariantValue(1234.5), {VariantValue(-1), VariantValue("."), VariantValue(",")},
         "1,234.500000"},
        {"number_format", VariantValue(1e20), {VariantValue(0), VariantValue("."), VariantValue(",")},
         "100,000,000,000,000,000,000"},
        {"number_format", VariantValue(-123456.0), {VariantValue(0), VariantValue("."), VariantValue("'")},
         "-123'456"},
        {"number_format", VariantValue(-12.0), {VariantValue(0), VariantValue("."), VariantValue(",")}, "-12"},
        {"number_format", VariantValue(0.0625), {VariantValue(3), VariantValue(","), VariantValue(".")}, "0,062"},
        // Texts that are no numbers are not grouped.
        {"number_format", VariantValue(std::numeric_limits<double>::infinity()),
         {VariantValue(2), VariantValue("."), VariantValue(",")}, "inf"},
        {"number_format", VariantValue(-std::numeric_limits<double>::infinity()),
         {VariantValue(0), VariantValue("."), VariantValue(",")}, "-inf"},
        {"number_format", VariantValue(std::numeric_limits<double>::quiet_NaN()),
         {VariantValue(2), VariantValue("."), VariantValue(",")}, "nan"},
        {"number_format", VariantValue(1.5), {}, nullptr},
        // A million decimals declines instead of exhausting the stack.
        {"number_format", VariantValue(1.5), {VariantValue(1000000)}, nullptr},
        {"number_format", VariantValue(1.5), {VariantValue(2147483647)}, nullptr},
    });
}

// Passing the time in makes relative texts such as "+1 day" and "next monday" give fixed answers.
// Results are in UTC: 10:15:30 at +02:00 comes out as 08:15:30. The row with nine %A needs 200
// bytes and nine times the 9 letters of "Wednesday", 281 in all, which is more than the 256
// allowed.
TEST(Modifier, DateFormat)
{
    using Karvolin::Internal::DateFormatModifier;
    // Wednesday 2024-01-31 14:30:45 UTC.
    long const now = 1706711445;
    struct DateCase {
        VariantValue input;
        Parameters parameters;
        char const* expected;
    };
    std::vector<DateCase> const cases = {
        {VariantValue(""), {}, "Jan 31, 2024"},
        {VariantValue(""), {VariantValue("%Y-%m-%d %H:%M:%S")}, "2024-01-31 14:30:45"},
        {VariantValue("0"), {}, "Jan  1, 1970"},
        {VariantValue(0), {}, "Jan  1, 1970"},
        // Eight digits are seconds since the epoch, not a date.
        {VariantValue("20240131"), {}, "Aug 23, 1970"},
        {VariantValue("1700000000"), {VariantValue("%Y-%m-%dT%H:%M:%SZ")}, "2023-11-14T22:13:20Z"},
        {VariantValue("2024-01-31"), {}, "Jan 31, 2024"},
        {VariantValue("2024-01-31T10:15:30+02:00"), {VariantValue("%Y-%m-%d %H:%M:%S")}, "2024-01-31 08:15:30"},
        {VariantValue("Tue, 15 Nov 1994 08:12:31 GMT"), {VariantValue("%A %d %B %Y")}, "Tuesday 15 November 1994"},
        {VariantValue("+1 day"), {VariantValue("%Y-%m-%d %H:%M")}, "2024-02-01 14:30"},
        {VariantValue("next monday"), {VariantValue("%a %Y-%m-%d %H:%M")}, "Mon 2024-02-05 00:00"},
        {VariantValue("tomorrow"), {}, "Feb  1, 2024"},
        // What cannot be read comes back as it was.
        {VariantValue("not a date"), {}, "not a date"},
        {VariantValue("2024-02-30"), {}, "2024-02-30"},
        {VariantValue(" 12"), {}, " 12"},
        {VariantValue("-x"), {}, "-x"},
        // A result that does not fit in 256 bytes, or an empty one, fails too.
        {VariantValue("2024-01-31"), {VariantValue(std::string(200, 'x') + "%A%A%A%A%A%A%A%A%A")}, "2024-01-31"},
        {VariantValue("2024-01-31"), {VariantValue("")}, "2024-01-31"},
        // A time that cannot be broken down fails.
        {VariantValue("@999999999999999999"), {}, "@999999999999999999"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.input.toString());
        VariantValue result = DateFormatModifier::format(test.input, test.parameters, now);
        // Holds for the rows with a number as input and for those that fail as well: what comes
        // back is a string, never the input value in its own kind.
        EXPECT_TRUE(holds<Karvolin::StringValue>(result));
        EXPECT_EQ(result.toString(), test.expected);
    }

    // Through the registered modifier, now is the current time.
    std::time_t before = std::time(nullptr);
    // The clock is read before and after the call because the day can change in between. The
    // modifier's date must then equal one of the two days.
    auto today = apply("date_format", VariantValue(""), {VariantValue("%Y-%m-%d")});
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(today.has_value());
    // A date such as 2024-01-31 takes 10 characters and the closing null, so 16 bytes are enough.
    char first[16];
    char second[16];
    std::tm broken{};
    // Both lines can share one tm: gmtime_r fills it while the arguments are evaluated, before
    // strftime reads it.
    std::strftime(first, sizeof first, "%Y-%m-%d", gmtime_r(&before, &broken));
    std::strftime(second, sizeof second, "%Y-%m-%d", gmtime_r(&after, &broken));
    EXPECT_TRUE(today->toString() == first || today->toString() == second) << today->toString();
}

// One parameter takes that many entries from the front. Two give a first position, counted from 1,
// and how far to go beyond it, both ends included: 2 and 2 cover positions 2 to 4, which are b, c
// and d. Entries keep their old keys, so b is still under 1. With 4 and the largest long, a plain
// sum of the two would overflow; the row expects the rest of the list.
TEST(Modifier, Range)
{
    VariantValue list = {VariantValue("a"), VariantValue("b"), VariantValue("c"), VariantValue("d"),
                         VariantValue("e")};
    // Writes the entries as "key=text ", so one comparison covers keys, values and order. The cast
    // to a reference throws if the value isn't a map, which is why the loop below checks the kind
    // first.
    auto keys = [](VariantValue const& value) {
        std::string text;
        for (auto const& [key, entry] : dynamic_cast<Karvolin::MapValue const&>(*value.shared()).entries()) {
            text += key + "=" + entry.toString() + " ";
        }
        return text;
    };
    struct RangeCase {
        VariantValue input;
        Parameters parameters;
        char const* expected;
    };
    std::vector<RangeCase> const cases = {
        {list, {VariantValue(2)}, "0=a 1=b "},
        {list, {VariantValue(2), VariantValue(2)}, "1=b 2=c 3=d "},
        {list, {VariantValue(0), VariantValue(2)}, "0=a 1=b "},
        {list, {VariantValue(0)}, ""},
        {list, {VariantValue(9)}, "0=a 1=b 2=c 3=d 4=e "},
        {list, {VariantValue(4), VariantValue(9223372036854775807L)}, "3=d 4=e "},
        {VariantValue::Map{{"x", VariantValue(1)}, {"y", VariantValue(2)}, {"z", VariantValue(3)}},
         {VariantValue(2), VariantValue(1)},
         "y=2 z=3 "},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.expected);
        auto result = apply("range", test.input, test.parameters);
        ASSERT_TRUE(result.has_value());
        // Fatal, so that a result of another kind ends the test with a clear message and not with
        // a bad_cast from keys.
        ASSERT_TRUE(holds<Karvolin::MapValue>(*result));
        EXPECT_EQ(keys(*result), test.expected);
    }
    // Without a parameter there is no range to take, and a string has no entries to take it from:
    // both decline.
    EXPECT_FALSE(apply("range", list).has_value());
    EXPECT_FALSE(apply("range", VariantValue("abc"), {VariantValue(2)}).has_value());
}

// An unknown escaping mode leaves the text as it is. The url modifiers write a blank as "+",
// escape "~" too, and read hex digits in either case. Among the digests, the empty text exercises
// padding alone, and the 80 digits are longer than one 64-byte MD5 block, so state has to carry
// over from block to block.
TEST(Modifier, EscapersAndDigests)
{
    check({
        {"escape", VariantValue("<a href='x'>&</a>"), {}, "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;"},
        {"escape", VariantValue("a b"), {VariantValue("url")}, "a+b"},
        {"escape", VariantValue("<a>"), {VariantValue("nonexistent")}, "<a>"},
        {"jsonencode", VariantValue("say \"hi\"\n"), {}, "say \\\"hi\\\"\\n"},
        {"jsondecode", VariantValue("say \\\"hi\\\"\\u00e9"), {}, "say \"hi\"\xc3\xa9"},
        {"urlencode", VariantValue("a b/c~"), {}, "a+b%2Fc%7E"},
        {"urldecode", VariantValue("%41%2b"), {}, "A+"},
        {"base64_encode", VariantValue("foobar"), {}, "Zm9vYmFy"},
        {"base64_decode", VariantValue("Zm9vYg=="), {}, "foob"},
        // RFC 1321 appendix A.5 and the FIPS 180 examples.
        {"md5", VariantValue(""), {}, "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", VariantValue("abc"), {}, "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", VariantValue("12345678901234567890123456789012345678901234567890123456789012345678901234567890"), {},
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"sha1", VariantValue("abc"), {}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha256", VariantValue("abc"), {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha512", VariantValue("abc"), {},
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    });
}

// A value whose every conversion throws, as a failing callback value does.
class Throwing : public Karvolin::Value {
public:
    std::string toString() const override { throw std::runtime_error("no text"); }
    long toNumeric() const override { throw std::runtime_error("no number"); }
    double toDouble() const override { throw std::runtime_error("no number"); }
    bool toBoolean() const override { throw std::runtime_error("no boolean"); }
    size_t memberCount() const override { throw std::runtime_error("no members"); }
    // A different class from the runtime errors above: a modifier that caught only runtime_error
    // would let this one out.
    Karvolin::Iterator* iterator() const override { throw std::bad_alloc(); }
};

// Calls each listed modifier with three parameter sets, on the throwing value and on plain text:
// 36 names make 216 calls. Giving a value and declining are both accepted. The list is written by
// hand, so a new modifier is covered only once its name is added.
TEST(Modifier, NoExceptionButNoModificationLeaves)
{
    static Data const data;
    VariantValue throwing(std::make_shared<Throwing>());
    std::vector<std::string> names = {"toupper", "tolower", "capitalize", "cat", "count_words", "count_characters",
                                      "count_paragraphs", "default", "escape", "indent", "replace", "nl2br",
                                      "spacify", "truncate", "count", "strlen", "empty", "ucfirst", "trim",
                                      "regex_replace", "substr", "strstr", "strpos", "number_format", "date_format",
                                      "jsonencode", "jsondecode", "urlencode", "urldecode", "range", "md5", "sha1",
                                      "sha256", "sha512", "base64_encode", "base64_decode"};
    // No parameters, then a first one that throws, then a usable first one followed by two that
    // throw. The last set lets a modifier get past its first parameter and reach the conversion of
    // the later ones.
    Parameters const parameterSets[] = {{}, {throwing}, {VariantValue(1), throwing, throwing}};
    for (auto const& name : names) {
        Modifier* modifier = data.modifier(name.data(), name.size());
        // Fatal, since the calls below go through this pointer.
        ASSERT_NE(modifier, nullptr) << name;
        for (auto const& parameters : parameterSets) {
            SCOPED_TRACE(name + " with " + std::to_string(parameters.size()) + " parameters");
            // date_format gives its input's text back; that text throws here.
            try {
                modifier->modify(throwing, parameters);
            } catch (Modifier::NoModification const&) {
            } catch (std::exception const& error) {
                // Records the failure and goes on, so one run shows all the modifiers that let an
                // exception out.
                ADD_FAILURE() << "escaped: " << error.what();
            }
            try {
                // With an input that converts normally, a modifier gets as far as its parameters,
                // which a throwing input may keep it from reaching.
                modifier->modify(VariantValue("text"), parameters);
            } catch (Modifier::NoModification const&) {
            } catch (std::exception const& error) {
                ADD_FAILURE() << "escaped: " << error.what();
            }
        }
    }
}

} // namespace
