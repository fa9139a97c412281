/*
 * Checks how ParsedTime turns date and time texts into seconds since 1970. Constructing it takes
 * the text, and resolve() takes the current time and returns an optional number of seconds, empty
 * when the text has no valid reading. A fixed current time keeps the results the same on every
 * run, and utc() turns them back into text so that a failure shows readable dates. The tables
 * cover absolute forms, relative forms and texts that must fail, and the last test resolves one
 * object against two different years.
 */
#include "karvolin/parsedtime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using Karvolin::ParsedTime;

namespace {

// Wednesday 2024-01-31 14:30:45 UTC.
constexpr long now = 1706711445;

// Uses gmtime_r rather than local time, so the time zone of the machine can't change the result.
// Negative seconds give dates before 1970, as the 1969 cases need.
std::string utc(long seconds)
{
    std::time_t time = seconds;
    std::tm broken{};
    gmtime_r(&time, &broken);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &broken);
    return buffer;
}

// A null expected means the text must not resolve. Only the AbsoluteForms loop handles that; in
// the RelativeForms table each entry needs a real string.
struct Reading {
    char const* text;
    char const* expected;
};

TEST(ParsedTime, AbsoluteForms)
{
    // Offsets are subtracted to reach UTC: 10:15:30+02:00 gives 08:15:30. Fractions of a second
    // are dropped. Two-digit years from 70 up fall in the 1900s and 69 becomes 2069. Slashed
    // numbers without a leading year put the month first, dashed and dotted ones the day. A
    // missing year comes from now and a missing day is the first. A wrong weekday is accepted: 15
    // Nov 1994 was a Tuesday, yet the "Fri" case resolves to that date.
    std::vector<Reading> const cases = {
        // ISO 8601
        {"2024-01-31", "2024-01-31 00:00:00"},
        {"2024-01-31T10:15:30Z", "2024-01-31 10:15:30"},
        {"2024-01-31 10:15:30.250", "2024-01-31 10:15:30"},
        {"2024-01-31T10:15:30,5Z", "2024-01-31 10:15:30"},
        {"2024-01-31T10:15:30+02:00", "2024-01-31 08:15:30"},
        {"2024-01-31T10:15:30-0530", "2024-01-31 15:45:30"},
        {"2024-01-31 10:15:30 +01", "2024-01-31 09:15:30"},
        {"2024-01-31t10:15", "2024-01-31 10:15:00"},
        {"2024/01/31", "2024-01-31 00:00:00"},
        {"2024.01.31", "2024-01-31 00:00:00"},
        {"2024-1-5", "2024-01-05 00:00:00"},
        {"2024-02", "2024-02-01 00:00:00"},
        {"2024-02-29", "2024-02-29 00:00:00"},
        {"2000-02-29", "2000-02-29 00:00:00"},
        {"20240131T101530", "2024-01-31 10:15:30"},
        {"20240131 10:15", "2024-01-31 10:15:00"},
        {"1969-07-20 20:17:40 UTC", "1969-07-20 20:17:40"},
        // RFC 2822, RFC 850, asctime
        {"Tue, 15 Nov 1994 08:12:31 +0000", "1994-11-15 08:12:31"},
        {"Tue, 15 Nov 1994 08:12:31 GMT", "1994-11-15 08:12:31"},
        {"Tue, 15 Nov 1994 08:12:31 EST", "1994-11-15 13:12:31"},
        {"Tue, 15 Nov 94 08:12:31 PDT", "1994-11-15 15:12:31"},
        {"Tuesday, 15-Nov-94 08:12:31 GMT", "1994-11-15 08:12:31"},
        {"Thursday, 01-Jan-70 00:00:00 GMT", "1970-01-01 00:00:00"},
        {"Tue Nov 15 08:12:31 1994", "1994-11-15 08:12:31"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37"},
        {"Fri, 15 Nov 1994 08:12:31 GMT+02:00", "1994-11-15 06:12:31"},
        // Month names
        {"Jan 31 2024", "2024-01-31 00:00:00"},
        {"Jan. 31, 2024", "2024-01-31 00:00:00"},
        {"January 31st, 2024 5pm", "2024-01-31 17:00:00"},
        {"31 January 2024", "2024-01-31 00:00:00"},
        {"31st of", nullptr},
        {"2nd Feb 2024 10:00", "2024-02-02 10:00:00"},
        {"31 Jan", "2024-01-31 00:00:00"},
        {"Sept 1", "2024-09-01 00:00:00"},
        {"March 2023", "2023-03-01 00:00:00"},
        {"DECEMBER 25 2023", "2023-12-25 00:00:00"},
        // Numbers
        {"1/31/2024", "2024-01-31 00:00:00"},
        {"12/25", "2024-12-25 00:00:00"},
        {"12/25/69", "2069-12-25 00:00:00"},
        {"31-01-2024", "2024-01-31 00:00:00"},
        {"31.01.2024", "2024-01-31 00:00:00"},
        {"31.01.99", "1999-01-31 00:00:00"},
        {"@0", "1970-01-01 00:00:00"},
        {"@1700000000", "2023-11-14 22:13:20"},
        {"@-86400", "1969-12-31 00:00:00"},
        {"@1700000000.75", "2023-11-14 22:13:20"},
        // Times alone are today
        {"10:00", "2024-01-31 10:00:00"},
        {"10:00:05", "2024-01-31 10:00:05"},
        {"10:30 pm", "2024-01-31 22:30:00"},
        {"10:30p.m.", "2024-01-31 22:30:00"},
        {"12am", "2024-01-31 00:00:00"},
        {"12 pm", "2024-01-31 12:00:00"},
        {"3PM", "2024-01-31 15:00:00"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.text);
        ParsedTime parsed(test.text);
        auto seconds = parsed.resolve(now);
        if (test.expected == nullptr) {
            EXPECT_FALSE(seconds.has_value());
            // Skips the lines below, which would dereference an empty optional and compare with a
            // null string.
            continue;
        }
        // A failure here leaves the whole test, so later entries in the table are not tried.
        ASSERT_TRUE(seconds.has_value()) << parsed.error();
        EXPECT_EQ(utc(*seconds), test.expected);
    }
}

TEST(ParsedTime, RelativeForms)
{
    // Offsets keep the time of day, while day names and "today" reset it to midnight. Months are
    // added before the day is normalised: 2024-01-31 plus one month is February 31, which runs two
    // days past the 29th to March 2, and in 2023 to March 3. "ago" reverses all the amounts before
    // it, so "2 days 3 hours ago" goes back 51 hours. A bare weekday may be today, but "next" and
    // "last" skip today: from this Wednesday, "next wednesday" is seven days on.
    std::vector<Reading> const cases = {
        {"now", "2024-01-31 14:30:45"},
        {"today", "2024-01-31 00:00:00"},
        {"midnight", "2024-01-31 00:00:00"},
        {"noon", "2024-01-31 12:00:00"},
        {"tomorrow", "2024-02-01 00:00:00"},
        {"TOMORROW", "2024-02-01 00:00:00"},
        {"yesterday noon", "2024-01-30 12:00:00"},
        {"tomorrow 8am", "2024-02-01 08:00:00"},
        {"today 10:00", "2024-01-31 10:00:00"},
        {"+1 day", "2024-02-01 14:30:45"},
        {"+1day", "2024-02-01 14:30:45"},
        {"-2 weeks", "2024-01-17 14:30:45"},
        {"3 hours ago", "2024-01-31 11:30:45"},
        {"2 days 3 hours ago", "2024-01-29 11:30:45"},
        {"+1 week 2 days", "2024-02-09 14:30:45"},
        {"+90 min", "2024-01-31 16:00:45"},
        {"-30 seconds", "2024-01-31 14:30:15"},
        {"1 fortnight", "2024-02-14 14:30:45"},
        {"next month", "2024-03-02 14:30:45"},
        {"last year", "2023-01-31 14:30:45"},
        {"this week", "2024-01-31 14:30:45"},
        {"next monday", "2024-02-05 00:00:00"},
        {"last friday", "2024-01-26 00:00:00"},
        {"monday", "2024-02-05 00:00:00"},
        {"wednesday", "2024-01-31 00:00:00"},
        {"this wednesday", "2024-01-31 00:00:00"},
        {"next wednesday", "2024-02-07 00:00:00"},
        {"last wednesday", "2024-01-24 00:00:00"},
        {"previous sunday", "2024-01-28 00:00:00"},
        {"next monday 10:00", "2024-02-05 10:00:00"},
        {"2024-01-31 +1 month", "2024-03-02 00:00:00"},
        {"2023-01-31 +1 month", "2023-03-03 00:00:00"},
        {"2024-01-31 10:00 -1 year", "2023-01-31 10:00:00"},
        {"@0 +1 day", "1970-01-02 00:00:00"},
        {"2024-12-31 +1 day", "2025-01-01 00:00:00"},
        {"2024-03-31 -1 month", "2024-03-02 00:00:00"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.text);
        ParsedTime parsed(test.text);
        auto seconds = parsed.resolve(now);
        ASSERT_TRUE(seconds.has_value()) << parsed.error();
        EXPECT_EQ(utc(*seconds), test.expected);
    }
}

TEST(ParsedTime, UnreadableAndImpossibleTextsFail)
{
    // Groups several kinds of failure: days or hours out of range, unknown words, a second date or
    // time, incomplete forms such as "next" or "+99", and blank text. The last three hold huge
    // counts. For example, 999999999999999999 days fits in 64 bits as a count, but not once
    // multiplied by 86400 seconds.
    for (auto const* text : {
             "2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00", "Feb 30 2024", "31 Apr",
             "25:00", "10:60", "24:00", "13pm", "0am", "not a date", "2024-01-31 foo", "+1 parsec", "@", "@x",
             "2024-01-31 2024-02-01", "10:00 11:00", "@0 10:00", "Z UTC", "", "   ", ",", "1st", "31 Foo",
             "monday tuesday", "next", "next foo", "+99", "+123", "2024-01-31T10:15:30+24:00", "1234567",
             "10.30", "31-01", "#", "2024-01-31\x01", "+999999999999999999 days", "9999999999999 years",
             "@999999999999999999 +999999999999999 years",
         }) {
        SCOPED_TRACE(text);
        ParsedTime parsed(text);
        EXPECT_FALSE(parsed.resolve(now).has_value());
    }
    // Text after a NUL byte is not read.
    ParsedTime truncated(std::string_view("2024-01-31\0garbage", 18));
    // The length 18 is the ten date characters, the NUL and seven more. It has to be passed
    // explicitly, because a view made from the bare literal would end at the NUL and never carry
    // the rest.
    ASSERT_TRUE(truncated.resolve(now).has_value());
    EXPECT_EQ(utc(*truncated.resolve(now)), "2024-01-31 00:00:00");
}

TEST(ParsedTime, MissingYearIsCheckedAgainstTheCurrentYear)
{
    // February 29 exists in 2024 but not in 2023.
    ParsedTime parsed("Feb 29");
    // The year is filled in by resolve(), not when the object is built, so the same object can
    // succeed for one current time and fail for another.
    auto leap = parsed.resolve(now);
    ASSERT_TRUE(leap.has_value());
    EXPECT_EQ(utc(*leap), "2024-02-29 00:00:00");
    // 2023-06-15 12:00:00 UTC
    EXPECT_FALSE(parsed.resolve(1686830400).has_value());
}

} // namespace
