#include "toolbox/datetime.h"

#include <gtest/gtest.h>
#include <string>

using Quillmere::Toolbox::DateTime;

namespace {

TEST(DateTime, SqlAtTheEpochIsFormattedOnce)
{
    DateTime time(0.0);
    char const* first = time.sql();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "1970-01-01 00:00:00");
    // The second call returns the stored text without formatting again: the
    // same buffer, and a scribble on it stays visible.
    const_cast<char*>(first)[0] = 'X';
    EXPECT_EQ(time.sql(), first);
    EXPECT_EQ(time.sql()[0], 'X');
    // Another preset in between formats anew.
    EXPECT_STREQ(time.iso8601(), "1970-01-01T00:00:00+0000");
    EXPECT_STREQ(time.sql(), "1970-01-01 00:00:00");
}

struct Case {
    char const* name;
    double time;
    int width;
    char const* expected; // null: no text
};

class Complete : public ::testing::TestWithParam<Case> {};

TEST_P(Complete, Fractions)
{
    DateTime time(GetParam().time);
    char const* text = time.complete(GetParam().width);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(DateTime, Complete,
    ::testing::Values(
        Case{"Rounded", 1.2346, 3, "1970-01-01 00:00:01.235"},
        Case{"WidthZero", 1.2346, 0, "1970-01-01 00:00:01"},
        Case{"WidthTooLarge", 1.2346, 7, nullptr},
        Case{"OneDigit", 1.5, 1, "1970-01-01 00:00:01.5"},
        Case{"SixDigits", 1.000004, 6, "1970-01-01 00:00:01.000004"},
        // A fraction that rounds to a whole second carries into the seconds.
        Case{"CarryIntoSeconds", 0.9996, 3, "1970-01-01 00:00:01.000"},
        Case{"CarryIntoMinutes", 59.99999, 2, "1970-01-01 00:01:00.00"},
        Case{"Recent", 1700000000.25, 2, "2023-11-14 22:13:20.25"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DateTime, Presets)
{
    // 2001-09-09 01:46:40 UTC, a Sunday.
    DateTime time(1000000000.0);
    EXPECT_STREQ(time.rfc822(), "Sun, 09 Sep 01 01:46:40 +0000");
    EXPECT_STREQ(time.ansi(), "Sun Sep  9 01:46:40 2001");
    EXPECT_STREQ(time.iso8601(), "2001-09-09T01:46:40+0000");
    EXPECT_STREQ(time.sql(), "2001-09-09 01:46:40");
}

} // namespace
