#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reading of one date text, as the date_format modifier needs it.
//
// Forms read (ASCII letters in any case; blanks and commas separate items):
// - ISO 8601: "2024-01-31", "2024-01", "2024/01/31", "2024.01.31",
//   "20240131", with a time after "T" or a blank: "10:15", "10:15:30",
//   "10:15:30.250" (the fraction is dropped), "T101530".
// - zones: "Z", "UTC", "GMT", "UT", "+02:00", "-0500", "+02", the RFC 2822
//   names EST EDT CST CDT MST MDT PST PDT, and "GMT+02:00".
// - RFC 2822 "Tue, 15 Nov 1994 08:12:31 +0000", RFC 850
//   "Tuesday, 15-Nov-94 08:12:31 GMT", asctime "Tue Nov 15 08:12:31 1994".
// - month names (full or three letters, "Sept" too): "Jan 31 2024",
//   "January 31st, 2024", "31 January 2024", "31 Jan", "January 2024".
// - numbers: "1/31/2024" and "1/31" (month first), "31-01-2024" and
//   "31.01.2024" (day first); two-digit years 00-69 are 2000-2069, 70-99
//   are 1970-1999.
// - "3pm", "10:30 am"; "noon", "midnight", "now", "today", "tomorrow",
//   "yesterday"; "@1700000000" (seconds since the epoch, UTC).
// - relative parts: "+1 day", "-2 weeks", "3 hours ago", "next month",
//   "last year", "this week" with the units sec, second, min, minute, hour,
//   day, week, fortnight, month, year (and plurals); weekdays "monday",
//   "next monday", "last friday", "this sunday".
// Fields the text does not give are filled from the current time in UTC: a
// date without a time is at midnight, a time without a date is today, a date
// without a year is in the current year. Relative parts move the result
// (a month added to January 31 overflows into March); weekdays then move it
// to that day at midnight unless a time was given. Impossible dates and
// times (February 30, 25:00) and anything else fail.
//
// Immutable after construction; any thread may use a ParsedTime it holds.

namespace Karvolin {

namespace Internal {
class DateReader;
}

class ParsedTime {
public:
    // Reads the text. Never throws for content (only std::bad_alloc).
    explicit ParsedTime(std::string_view text);
    virtual ~ParsedTime() = default;

    // True when the whole text was read.
    bool valid() const { return _error.empty(); }

    // What could not be read; empty when valid().
    std::string const& error() const { return _error; }

    // The time in seconds since the epoch with missing fields taken from
    // `now` (seconds since the epoch, UTC); nothing when the text was not
    // valid, names an impossible date or time, or lies outside 64 bits.
    std::optional<long> resolve(long now) const;

private:
    friend class Internal::DateReader;

    std::string _error;

    std::optional<long> _epoch;
    std::optional<int> _year, _month, _day;
    bool _haveDate = false;
    std::optional<int> _hour, _minute, _second;
    bool _resetTime = false;
    std::optional<long> _zone; // seconds east of UTC

    long _relativeYears = 0, _relativeMonths = 0, _relativeDays = 0;
    long _relativeHours = 0, _relativeMinutes = 0, _relativeSeconds = 0;

    std::optional<int> _weekday; // 0 is Sunday
    int _weekdayMode = 0;        // 0 this, 1 next, -1 last
    bool _weekdayNamed = false;  // said with this, next or last
};

} // namespace Karvolin
