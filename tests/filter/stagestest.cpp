/*
 * Feeds small inputs through the filter stages and checks what reaches the sink. Most tests give
 * expectCases a builder and a table, and each row goes on to expectAllWays. The tests with a
 * Recorder look at single calls instead: their bytes, their pointer and their stable flag. There
 * the stage lives in an inner block, so that whatever its destructor writes has been recorded
 * before the checks run.
 */
#include "feed.h"
#include "filter/append.h"
#include "filter/escape.h"
#include "filter/forceend.h"
#include "filter/merge.h"
#include "filter/replace.h"
#include "filter/rtrim.h"
#include "filter/split.h"
#include "recorder.h"

#include <gtest/gtest.h>

using namespace Quillmere::Filter;
using namespace FilterTest;

namespace {

// Both fields are std::string, so a row may hold a NUL byte if it is built with a length. The
// expected text includes what the stage writes when it is destroyed.
struct Case {
    std::string input;
    std::string expected;
};

void expectCases(Builder const& build, std::vector<Case> const& cases)
{
    for (Case const& c : cases) {
        // The checks run inside a shared helper, so a failure there would not tell which row it
        // came from without this trace.
        SCOPED_TRACE("input \"" + c.input + "\"");
        expectAllWays(build, c.input, c.expected);
    }
}

TEST(Append, WritesItsTextWhenDestroyed)
{
    // Append does not look at what went through: text that already ends in a line break gets a
    // second one.
    expectCases(one<Append>("\r\n", size_t(2)), {
                                                    {"", "\r\n"},
                                                    {"abc", "abc\r\n"},
                                                    {"abc\r\n", "abc\r\n\r\n"},
                                                });
}

TEST(ForceEnd, AddsOnlyWhatIsMissing)
{
    // The number of bytes added depends on how much of the ending the text already has. "abc\r"
    // has the first half and gets "\n" alone, while the "\n" of "abc\n" begins no ending, so both
    // bytes follow. In "\r\r" the second "\r" counts as the new first half.
    expectCases(one<ForceEnd>("\r\n", size_t(2)), {
                                                      {"", "\r\n"},
                                                      {"abc", "abc\r\n"},
                                                      {"abc\r\n", "abc\r\n"},
                                                      {"abc\r", "abc\r\n"},
                                                      {"\r", "\r\n"},
                                                      {"abc\n", "abc\n\r\n"},
                                                      {"a\r\nb", "a\r\nb\r\n"},
                                                      {"\r\r", "\r\r\n"},
                                                      {"\r\n\r", "\r\n\r\n"},
                                                  });
}

// A failed match falls back to the longest prefix that still fits. In "abaab" the fourth byte
// breaks "aba" but starts a new "a", the fifth makes it "ab", and "ab" is added. "xabb" ends with
// no prefix at all, so the whole ending follows.
TEST(ForceEnd, EndingWithRepeatedPrefix)
{
    // With "abab" a partial ending may restart inside itself: "ababa" ends
    // with "aba", so only one "b" is missing.
    expectCases(one<ForceEnd>("abab", size_t(4)), {
                                                      {"x", "xabab"},
                                                      {"xab", "xabab"},
                                                      {"xaba", "xabab"},
                                                      {"xabab", "xabab"},
                                                      {"ababa", "ababab"},
                                                      {"abaab", "abaabab"},
                                                      {"xabb", "xabbabab"},
                                                  });
}

TEST(Split, SeparatesFullLinesOnly)
{
    std::string a76(76, 'a');
    // The separator goes in front of the next byte, not behind a full line. 76 bytes therefore
    // come out unchanged, and the 77th brings the line break with it.
    expectCases(one<Split>(size_t(76), std::string("\r\n")),
                {
                    {"", ""},
                    {a76, a76},
                    {a76 + "b", a76 + "\r\nb"},
                    {a76 + a76, a76 + "\r\n" + a76},
                    {a76 + a76 + "c", a76 + "\r\n" + a76 + "\r\nc"},
                });
    expectCases(one<Split>(size_t(3), std::string("|")), {
                                                             {"abcdefg", "abc|def|g"},
                                                             {"abcdef", "abc|def"},
                                                             {"ab", "ab"},
                                                         });
    // A width of zero turns splitting off.
    expectCases(one<Split>(size_t(0), std::string("|")), {{"abcdef", "abcdef"}});
}

TEST(Merge, CollapsesRunsOfTheSet)
{
    // A run becomes one replacement whichever members it mixes. Runs at the start or end shrink to
    // one as well; they are not dropped.
    expectCases(one<Merge>(std::string(" \t"), std::string(" ")), {
                                                                      {"", ""},
                                                                      {"ab", "ab"},
                                                                      {"a  \t b", "a b"},
                                                                      {"one  two\t\tthree", "one two three"},
                                                                      {"  a", " a"},
                                                                      {"a\t", "a "},
                                                                      {" \t \t", " "},
                                                                  });
    // A run of one is replaced too, which shows only when the replacement differs from the member.
    expectCases(one<Merge>(std::string(" "), std::string("<>")), {{"a   b c", "a<>b<>c"}});
}

TEST(Merge, TextThatNeedsNoChangePassesAsOneRun)
{
    Recorder sink;
    std::string text = "one two three";
    {
        Merge stage(&sink, " \t", " ");
        stage.append(text.data(), text.size(), true);
        // Blank, tab and blank become one blank, delivered in a call of its own ahead of "four".
        stage.append(" \t four", 7, false);
    }
    ASSERT_EQ(sink.calls.size(), 3u);
    // The same pointer and the full text in one call show that single blanks, already equal to the
    // replacement, neither split the run nor cause a copy.
    EXPECT_EQ(sink.calls[0].data, text.data());
    EXPECT_EQ(sink.calls[0].bytes, text);
    EXPECT_EQ(sink.calls[1].bytes, " ");
    EXPECT_EQ(sink.calls[2].bytes, "four");
}

TEST(Rtrim, DropsOnlyTheTrailingRun)
{
    // Members of the set can go out only once a later byte proves that they are not trailing. In
    // "a\r\n " the line break is outside the set, so trimming stops there.
    expectCases(one<Rtrim>(std::string(" \t")), {
                                                    {"", ""},
                                                    {"   ", ""},
                                                    {"abc  \t", "abc"},
                                                    {"a  b  ", "a  b"},
                                                    {" a", " a"},
                                                    {"a \tb\t", "a \tb"},
                                                    {"a\r\n ", "a\r\n"},
                                                });
}

TEST(Escape, PutsTheEscapeBeforeMembers)
{
    // The escape character is itself in the set and so gets doubled. The last row shows that a NUL
    // byte is escaped too, though the set as written does not name it.
    expectCases(one<Escape>("\\\"", '\\'), {
                                               {"", ""},
                                               {"plain", "plain"},
                                               {"say \"hi\" \\ ok", "say \\\"hi\\\" \\\\ ok"},
                                               {"\"\"", "\\\"\\\""},
                                               {std::string("a\0b", 3), std::string("a\\\0b", 4)},
                                           });
}

TEST(Replace, ReplacesEveryOccurrence)
{
    // Neighbouring matches are replaced one by one, unlike in Merge: two blanks give "=20=20".
    expectCases(one<Replace>(" ", "=20"), {
                                              {"", ""},
                                              {"a b c", "a=20b=20c"},
                                              {"  ", "=20=20"},
                                              {"none", "none"},
                                          });
    expectCases(one<Replace>("ab", "X"), {
                                             {"xaby", "xXy"},
                                             {"abab", "XX"},
                                             {"aaa", "aaa"},
                                             {"xa", "xa"},
                                             {"ba", "ba"},
                                             // A match that begins inside a failed partial match
                                             // is still found.
                                             {"aab", "aX"},
                                             {"aaab", "aaX"},
                                         });
    // In "aaab" the third "a" breaks the match, but the last two still form "aa". One "a" is
    // released and the "b" completes the match. In "aaba" the last "a" waits for more input and
    // comes out unchanged at the end.
    expectCases(one<Replace>("aab", "_"), {
                                              {"aaab", "a_"},
                                              {"aaaab", "aa_"},
                                              {"aabaab", "__"},
                                              {"aaba", "_a"},
                                          });
    // At the second "b" of "ababac" the match "aba" fails. The first "ab" is released, the second
    // stays as the new start, and "ac" completes it.
    expectCases(one<Replace>("abac", "!"), {
                                               {"ababac", "ab!"},
                                               {"abababac", "abab!"},
                                               {"abab", "abab"},
                                           });
}

TEST(Replace, RunsWithoutMatchesPassByPointer)
{
    Recorder sink;
    std::string text = "no blanks here at all";
    {
        Replace stage(&sink, "#", "x");
        stage.append(text.data(), text.size(), true);
    }
    // A single call also means that destruction adds no empty one.
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].data, text.data());
    EXPECT_TRUE(sink.calls[0].stable);
}

TEST(Rtrim, HeldBytesAreCopiesAndTextIsByPointer)
{
    Recorder sink;
    std::string first = "ab  ";
    std::string second = "cd";
    {
        Rtrim stage(&sink, " ");
        stage.append(first.data(), first.size(), true);
        // "cd" proves that the two held blanks are not trailing. They go out first, as a copy
        // marked not stable, and then "cd" itself by pointer.
        stage.append(second.data(), second.size(), true);
    }
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].data, first.data());
    EXPECT_TRUE(sink.calls[0].stable);
    EXPECT_EQ(sink.calls[1].bytes, "  ");
    EXPECT_FALSE(sink.calls[1].stable);
    EXPECT_EQ(sink.calls[2].data, second.data());
}

TEST(Chain, DestroyedFromTheHeadTheLastBytesArriveInOrder)
{
    // The base64 output chain of a body: a Split in front of an Append.
    Builder build = [](Result* sink) {
        Stages stages;
        // Append is built first because Split takes its address, but it is stored second. Split
        // has to go first on destruction, since the closing line break must come after everything
        // Split writes.
        auto append = std::make_unique<Append>(sink, "\r\n", 2);
        auto split = std::make_unique<Split>(append.get(), 4, "\r\n");
        stages.push_back(std::move(split));
        stages.push_back(std::move(append));
        return stages;
    };
    expectAllWays(build, "QUJDREVGRw==", "QUJD\r\nREVG\r\nRw==\r\n");
    // One full line gets a single line break: Split adds none without a further byte, so it comes
    // from Append.
    expectAllWays(build, "QUJD", "QUJD\r\n");
}

} // namespace
