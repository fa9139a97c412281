#include "feed.h"
#include "filter/bufferuntil.h"
#include "filter/linetracker.h"
#include "filter/strip.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "recorder.h"

#include <gtest/gtest.h>

using namespace Quillmere::Filter;
using namespace FilterTest;

namespace {

std::string const e = "\xC3\xA9"; // e with acute accent: two bytes, one character

std::string repeat(std::string const& text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

// Words joined by single blanks.
std::string words(std::string const& word, size_t count)
{
    std::string all;
    for (size_t i = 0; i < count; ++i) all += (i ? " " : "") + word;
    return all;
}

TEST(LineTracker, CountsFromTheLastLineBreak)
{
    struct {
        std::string input;
        size_t bytes;
        size_t chars;
    } const cases[] = {
        {"", 0, 0},
        {"ab", 2, 2},
        {"ab\r\ncd", 3, 3},
        {"ab\n", 1, 1},
        {"ab\r", 1, 1},
        {"a" + e + "b", 4, 3},
        {"xy\r\n " + e, 4, 3},
        {std::string("ab\0cd", 5), 3, 3},
    };
    for (auto const& c : cases) {
        for (Cut how : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            std::string output;
            String sink(&output);
            LineTracker tracker(&sink);
            for (auto piece : cut(c.input, how)) tracker.append(piece.data(), piece.size(), false);
            EXPECT_EQ(tracker.size(), BufferSize(c.bytes, c.chars)) << '"' << c.input << '"';
            EXPECT_EQ(output, c.input);
        }
    }
}

TEST(Strip, DropsTheSetAndPassesRunsByPointer)
{
    expectAllWays(one<Strip>(" \r\n\t"), "  one two\t\tthree\r\n", "onetwothree");
    expectAllWays(one<Strip>(" "), std::string("a\0b c", 5), "abc");

    Recorder sink;
    Strip strip(&sink, " ");
    std::string text = "ab  cd";
    EXPECT_EQ(strip.append(text.data(), 0, true), 0u);
    EXPECT_TRUE(sink.calls.empty());
    strip.append(text.data(), text.size(), true);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].data, text.data());
    EXPECT_EQ(sink.calls[1].data, text.data() + 4);
    EXPECT_TRUE(sink.calls[1].stable);
}

// The words a BufferUntil delivered, without the empty ones, joined by "|".
std::string delivered(Recorder const& sink)
{
    std::string all;
    for (auto const& call : sink.calls) {
        if (call.bytes.empty()) continue;
        if (!all.empty()) all += "|";
        all += call.bytes;
    }
    return all;
}

TEST(BufferUntil, DeliversWholeWordsHoweverCut)
{
    std::string input = std::string("one two  three\tfour\r\nfive\0six ", 30) + "seven";
    for (Cut how : {Cut::Whole, Cut::Bytes, Cut::Random, Cut::WithEmpty}) {
        Recorder sink;
        {
            BufferUntil stage(&sink, " \r\n\t");
            for (auto piece : cut(input, how)) stage.append(piece.data(), piece.size(), true);
            EXPECT_EQ(stage.held(), "seven");
            EXPECT_EQ(sink.flushes, 0);
        }
        EXPECT_EQ(delivered(sink), "one|two|three|four|five|six|seven");
        EXPECT_EQ(sink.flushes, 1);
        EXPECT_EQ(sink.calls.back().bytes, "seven");
    }
}

TEST(BufferUntil, WholeWordsPassByPointerCutOnesAsCopies)
{
    Recorder sink;
    BufferUntil stage(&sink, " ");
    std::string first = "ab cd";
    std::string second = "ef gh";
    stage.append(first.data(), first.size(), true);
    stage.append(second.data(), second.size(), true);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].data, first.data());
    EXPECT_TRUE(sink.calls[0].stable);
    EXPECT_EQ(sink.calls[1].bytes, "cdef");
    EXPECT_FALSE(sink.calls[1].stable);
    EXPECT_EQ(stage.held(), "gh");

    stage.flush();
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[2].bytes, "gh");
    EXPECT_EQ(sink.flushes, 1);
}

TEST(BufferUntil, HeldSizeRestartsAtOneOnceAWordWasPassed)
{
    Recorder sink;
    BufferUntil whole(&sink, " ");
    whole.append("ab cd", 5, false);
    EXPECT_EQ(whole.heldSize(), BufferSize(2, 2));

    BufferUntil bytes(&sink, " ");
    for (char c : std::string("ab c" + e)) bytes.append(c);
    // "ab" was held and passed: the count restarted at 1 and 1, then "c"
    // and the two bytes of one letter.
    EXPECT_EQ(bytes.heldSize(), BufferSize(4, 3));
}

// A WordWrap folding at 78 over a LineTracker that already holds `prefix`.
Builder wrapAfter(std::string prefix)
{
    return [prefix](Result* sink) {
        auto tracker = std::make_unique<LineTracker>(sink);
        tracker->append(prefix);
        auto wrap = std::make_unique<WordWrap>(tracker.get(), BufferSize(998, 78));
        Stages stages;
        stages.push_back(std::move(wrap));
        stages.push_back(std::move(tracker));
        return stages;
    };
}

TEST(WordWrap, WritesWordsSeparatedBySingleSpaces)
{
    struct {
        std::string input;
        std::string expected;
    } const cases[] = {
        {"one  two\tthree", "one two three"},
        {"  lead and trail \t\r\n", "lead and trail"},
        {"", ""},
        {"  \t\r\n ", ""},
        {std::string("a\0b", 3), "a b"},
        {"line\r\nbreaks\nbecome\rspaces", "line breaks become spaces"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        expectAllWays(wrapAfter(""), c.input, c.expected);
    }
}

TEST(WordWrap, FoldsAtTheWidthInCharacters)
{
    std::string x64(64, 'x');
    std::string x70(70, 'x');
    struct {
        std::string prefix;
        std::string input;
        std::string expected;
    } const cases[] = {
        // At 70 characters: 70 + 1 + 7 is 78, which still fits.
        {x64, "abcdef 1234567", x64 + "abcdef 1234567"},
        {x64, "abcdef 12345678", x64 + "abcdef\r\n 12345678"},
        // A first word needs no space: 70 + 8 is 78.
        {x70, "12345678", x70 + "12345678"},
        {x70, "123456789", x70 + "\r\n 123456789"},
        // Characters, not bytes: seven two-byte letters fit where eight do not.
        {x64, "abcdef " + repeat(e, 7), x64 + "abcdef " + repeat(e, 7)},
        {x64, "abcdef " + repeat(e, 8), x64 + "abcdef\r\n " + repeat(e, 8)},
        // A long word is never cut.
        {"Subject: ", "short " + repeat("w", 100) + " end",
         "Subject: short\r\n " + repeat("w", 100) + "\r\n end"},
        // A header longer than the line with no blank to fold at: the only
        // fold is the one in front of the value.
        {"X-Long-Header-Name: ", repeat("0123456789", 10),
         "X-Long-Header-Name: \r\n " + repeat("0123456789", 10)},
        // 9 + 8 = 17, then 9 more a word: seven words end at 71, the eighth
        // would end at 80. After a fold the line starts at 1: eight words
        // end at 72.
        {"Subject: ", words("word1234", 20),
         "Subject: " + words("word1234", 7) + "\r\n " + words("word1234", 8) + "\r\n " + words("word1234", 5)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        expectAllWays(wrapAfter(c.prefix), c.input, c.expected);
    }
}

TEST(WordWrap, DestructionWritesTheLastWordAndFlushes)
{
    Recorder sink;
    {
        LineTracker tracker(&sink);
        WordWrap wrap(&tracker, BufferSize(998, 78));
        wrap.append("first la", 8, false);
        wrap.append("st", 2, false);
        EXPECT_EQ(sink.text(), "first");
    }
    EXPECT_EQ(sink.text(), "first last");
    EXPECT_EQ(sink.flushes, 1);
}

TEST(WordWrap, WordsOfTheCallerPassByPointerLineByLine)
{
    // Words that follow each other with one blank reach the output as one
    // run of the caller's bytes; a fold, other white space and a word cut by
    // a call boundary start new runs.
    Recorder sink;
    std::string first = "one two  three " + std::string(70, 'z') + " fo";
    std::string second = "ur ";
    {
        LineTracker tracker(&sink);
        WordWrap wrap(&tracker, BufferSize(998, 78));
        wrap.append(first.data(), first.size(), true);
        wrap.append(second.data(), second.size(), true);
    }
    ASSERT_EQ(sink.calls.size(), 6u);
    EXPECT_EQ(sink.calls[0].bytes, "one two");
    EXPECT_EQ(sink.calls[0].data, first.data());
    EXPECT_TRUE(sink.calls[0].stable);
    // The second of the two blanks serves as the space.
    EXPECT_EQ(sink.calls[1].bytes, " three");
    EXPECT_EQ(sink.calls[1].data, first.data() + 8);
    EXPECT_EQ(sink.calls[2].bytes, "\r\n ");
    EXPECT_EQ(sink.calls[3].bytes, std::string(70, 'z'));
    EXPECT_EQ(sink.calls[3].data, first.data() + 15);
    // "four" was cut: it is a copy, written at once after its own space.
    EXPECT_EQ(sink.calls[4].bytes, " ");
    EXPECT_EQ(sink.calls[5].bytes, "four");
    EXPECT_FALSE(sink.calls[5].stable);
}

TEST(WordWrap, LiteralRunsAreNeitherFoldedNorCollapsed)
{
    std::string const x66(66, 'x');
    struct {
        std::string prefix;
        // Text before the literal, the literal, text after it.
        std::string before;
        std::string literal;
        std::string after;
        std::string expected;
    } const cases[] = {
        // A quoted local part joins the words around it.
        {"To: ", "Ann <", "\"a  b\"@example.org", ">, c@d.e", "To: Ann <\"a  b\"@example.org>, c@d.e"},
        // Blank runs at both ends of a literal stay, and the text written
        // right after it (no blank between) continues the same word.
        {"", "x", "  y  ", "z w", "x  y  z w"},
        // The whole word moves behind a fold; the blanks inside stay on its
        // line: 66 + 4 + 1 + 9 passes 78.
        {x66, "word ", "\"p   q\"", "@r", x66 + "word\r\n \"p   q\"@r"},
        // A literal that is the last word is placed when the wrap ends.
        {"To: ", "a ", "b  c", "", "To: a b  c"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        for (Cut how : {Cut::Whole, Cut::Bytes, Cut::Random}) {
            std::string output;
            {
                String sink(&output);
                LineTracker tracker(&sink);
                tracker.append(c.prefix);
                WordWrap wrap(&tracker, BufferSize(998, 78));
                for (auto piece : cut(c.before, how)) wrap.append(piece.data(), piece.size(), false);
                wrap.literal(c.literal.data(), c.literal.size(), false);
                for (auto piece : cut(c.after, how)) wrap.append(piece.data(), piece.size(), false);
            }
            EXPECT_EQ(output, c.expected);
        }
    }

    // flush() places a held literal through the encoder too, not through the
    // stage that would cut it at its blanks.
    Recorder sink;
    LineTracker tracker(&sink);
    WordWrap wrap(&tracker, BufferSize(998, 78));
    wrap.append(std::string("name="));
    wrap.literal("\"a  b\"", 6, true);
    wrap.flush();
    EXPECT_EQ(sink.text(), "name=\"a  b\"");
    EXPECT_EQ(sink.flushes, 1);

    // A wrap that writes into another wrap (a value folded inside a larger
    // one) hands its literal words on as literals: the outer wrap places them
    // anew but keeps them whole.
    std::string nested;
    {
        String out(&nested);
        LineTracker line(&out);
        line.append(x66);
        WordWrap outer(&line, BufferSize(998, 78));
        outer.append(std::string("word "));
        WordWrap inner(&outer, BufferSize(998, 78));
        inner.literal("\"p   q\"", 7, false);
        inner.append(std::string("@r s"));
    }
    EXPECT_EQ(nested, x66 + "word\r\n \"p   q\"@r s");
}

TEST(WordWrap, SizeCountsTheHeldWord)
{
    std::string output;
    String sink(&output);
    LineTracker tracker(&sink);
    tracker.append(std::string("To: "));

    {
        WordWrap wrap(&tracker, BufferSize(998, 78));
        EXPECT_EQ(wrap.size(), BufferSize(4, 4));
        // "one" is placed, "two" is held: the next text starts after
        // "To: one two".
        wrap.append("one two", 7, false);
        EXPECT_EQ(wrap.size(), BufferSize(11, 11));
        // After a flush the held count restarts at 1: two more than the line.
        wrap.flush();
        EXPECT_EQ(output, "To: one two");
        EXPECT_EQ(wrap.size(), BufferSize(13, 13));
    }

    {
        // Byte by byte the held word is counted one longer (see heldSize()).
        LineTracker start(&sink);
        WordWrap wrap(&start, BufferSize(998, 78));
        for (char c : std::string("one two")) wrap.append(c);
        EXPECT_EQ(wrap.size(), BufferSize(8, 8));
    }

    {
        // A held word that will not fit is placed after a fold.
        LineTracker start(&sink);
        start.append(std::string(70, 'y'));
        WordWrap wrap(&start, BufferSize(998, 78));
        wrap.append("abc " + e + "fghij");
        EXPECT_EQ(wrap.size(), BufferSize(8, 7));
    }
}

} // namespace
