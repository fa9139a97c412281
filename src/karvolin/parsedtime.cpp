/*
 * Turns a date text into fields, then turns those fields and a given current time into seconds
 * since 1970-01-01 UTC. The constructor hands the new object to a DateReader, which lower-cases
 * the text, consumes it item by item and writes what it finds straight into the object's private
 * fields. The first failure leaves a message in _error, and resolve then returns nothing.
 * Otherwise resolve fills the missing fields from the current time, moves years and months, then
 * the weekday, then days and smaller parts, and subtracts the zone offset last. The calendar
 * helpers at the top convert between dates and day counts for both directions.
 */
#include "karvolin/parsedtime.h"

#include "toolbox/ascii.h"

#include <limits>

namespace Karvolin {

namespace {

using Quillmere::Toolbox::Ascii::isDigit;

// Lower case is enough because DateReader lower-cases its copy of the text before looking at it.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Twelve months and seven weekdays, with every spelling read.
int monthOf(std::string_view word)
{
    // Rows are padded with nullptr to a fixed width. The loop must test for it before comparing,
    // since building a string_view from a null pointer is undefined.
    static char const* const names[][3] = {
        {"jan", "january", nullptr}, {"feb", "february", nullptr}, {"mar", "march", nullptr},
        {"apr", "april", nullptr},   {"may", nullptr, nullptr},     {"jun", "june", nullptr},
        {"jul", "july", nullptr},    {"aug", "august", nullptr},    {"sep", "sept", "september"},
        {"oct", "october", nullptr}, {"nov", "november", nullptr},  {"dec", "december", nullptr},
    };
    for (int month = 0; month < 12; ++month) {
        for (char const* name : names[month]) {
            if (name != nullptr && word == name) return month + 1;
        }
    }
    // 0 is free to mean "no month" because months count from 1, so callers can use the result
    // directly as a condition.
    return 0;
}

int weekdayOf(std::string_view word)
{
    static char const* const names[][4] = {
        {"sun", "sunday", nullptr, nullptr},   {"mon", "monday", nullptr, nullptr},
        {"tue", "tues", "tuesday", nullptr},   {"wed", "wednesday", nullptr, nullptr},
        {"thu", "thur", "thurs", "thursday"}, {"fri", "friday", nullptr, nullptr},
        {"sat", "saturday", nullptr, nullptr},
    };
    for (int day = 0; day < 7; ++day) {
        for (char const* name : names[day]) {
            if (name != nullptr && word == name) return day;
        }
    }
    // Sunday is 0 here, so a miss needs -1 and callers must test for >= 0 rather than for
    // non-zero.
    return -1;
}

// None is the answer of unitOf for a word that is no unit; callers use it to decide whether a
// number is an amount or something else.
enum class Unit { None, Second, Minute, Hour, Day, Week, Fortnight, Month, Year };

Unit unitOf(std::string_view word)
{
    struct Entry {
        char const* name;
        Unit unit;
    };
    static Entry const units[] = {
        {"sec", Unit::Second},      {"secs", Unit::Second},          {"second", Unit::Second},
        {"seconds", Unit::Second},  {"min", Unit::Minute},           {"mins", Unit::Minute},
        {"minute", Unit::Minute},   {"minutes", Unit::Minute},       {"hour", Unit::Hour},
        {"hours", Unit::Hour},      {"day", Unit::Day},              {"days", Unit::Day},
        {"week", Unit::Week},       {"weeks", Unit::Week},           {"fortnight", Unit::Fortnight},
        {"fortnights", Unit::Fortnight}, {"month", Unit::Month},     {"months", Unit::Month},
        {"year", Unit::Year},       {"years", Unit::Year},
    };
    for (auto const& entry : units) {
        if (word == entry.name) return entry.unit;
    }
    return Unit::None;
}

// Offsets of the zone names RFC 2822 knows, in hours east of UTC.
bool zoneOf(std::string_view word, long& seconds)
{
    struct Entry {
        char const* name;
        int hours;
    };
    static Entry const zones[] = {
        {"z", 0},   {"ut", 0},  {"utc", 0}, {"gmt", 0}, {"est", -5}, {"edt", -4},
        {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7},
    };
    for (auto const& entry : zones) {
        if (word == entry.name) {
            seconds = entry.hours * 3600L;
            return true;
        }
    }
    return false;
}

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool isLeap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table directly, so callers must have checked that it lies in 1 to 12
// first.
int daysInMonth(long year, int month)
{
    static int const days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Rounds toward minus infinity where C++ division rounds toward zero, which times before 1970 and
// years before 0 need. For -1 and 86400 the quotient is 0 with a remainder and differing signs, so
// the result is -1. b must not be zero.
long floorDivide(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
// REQUIRES: month 1 to 12, |year| well inside the range of long / 400.
long daysFromCivil(long year, int month, int day)
{
    // January and February count as the end of the previous year, so years start in March and the
    // leap day comes last, where it shifts no other month.
    year -= month <= 2;
    long era = floorDivide(year, 400);
    long yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
    // For 2000-03-01 the era is 5 and dayOfEra is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, through the same eras and years starting in March. Day 0 becomes
// 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthPart 10, and so 1970-01-01.
void civilFromDays(long days, long& year, int& month, int& day)
{
    days += 719468;
    long era = floorDivide(days, 146097);
    long dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365: one for each 1460 days, less the one skipped
    // per century, with the last term holding the final day of the era in year 399.
    long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long monthPart = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthPart + 2) / 5 + 1);
    month = static_cast<int>(monthPart < 10 ? monthPart + 3 : monthPart - 9);
    // monthPart 10 and 11 are January and February, which belong to the next calendar year; this
    // undoes the shift made in daysFromCivil.
    year = yearOfEra + era * 400 + (month <= 2);
}

// Two-digit years as RFC 850 and older mail write them.
int expandYear(long value, size_t digits)
{
    // The number of digits written decides, not the value: "94" becomes 1994, while "0094" stays
    // year 94.
    if (digits != 2) return static_cast<int>(value);
    return static_cast<int>(value < 70 ? 2000 + value : 1900 + value);
}

// Years beyond this are refused so that day counts stay far from overflow.
constexpr long yearLimit = 100000000000L;

} // namespace

namespace Internal {

// Reads a text item by item into a ParsedTime; the first problem ends it.
class DateReader {
public:
    // Keeps a reference to the ParsedTime and its own lower-cased copy of the text. The copy does
    // not change after this, so views from wordAt stay good while the reader lives.
    DateReader(ParsedTime& time, std::string_view text) : _time(time)
    {
        // The text ends at its first NUL byte; letters are read in any case.
        size_t end = text.find('\0');
        if (end != std::string_view::npos) text = text.substr(0, end);
        _text.reserve(text.size());
        for (char c : text) _text += Quillmere::Toolbox::Ascii::lower(c);
    }

    void run()
    {
        // Items need no separator between them: after "10:15:30" a "z" or "+02:00" is simply the
        // next item. Each successful item must move _position forward, or this loop would not end.
        while (true) {
            while (_position < _text.size() && (isBlank(_text[_position]) || _text[_position] == ',')) ++_position;
            if (_position >= _text.size()) break;
            if (!item()) return;
        }
        if (_text.find_first_not_of(" \t\n\r\f\v,") == std::string::npos) fail("Empty text");
        // A complete date is checked now; one without a year when it is resolved.
        if (_time._month && (*_time._month < 1 || *_time._month > 12)) {
            fail("The parsed date was invalid");
        } else if (_time._month && _time._day &&
            (*_time._day < 1 || *_time._day > daysInMonth(_time._year.value_or(2000), *_time._month))) {
            fail("The parsed date was invalid");
        }
    }

private:
    // Keeps the first message and returns false, so a reading method can end with "return
    // fail(...)" and the false travels up to run, which stops.
    bool fail(char const* message)
    {
        if (_time._error.empty()) _time._error = message;
        return false;
    }

    // Past the end this gives NUL, which cannot occur inside _text because the constructor cut the
    // text there. Look-ahead therefore needs no bounds checks of its own.
    char at(size_t position) const { return position < _text.size() ? _text[position] : '\0'; }

    size_t digitsAt(size_t position) const
    {
        size_t count = 0;
        while (isDigit(at(position + count))) ++count;
        return count;
    }

    size_t letterCount(size_t position) const
    {
        size_t count = 0;
        while (isLetter(at(position + count))) ++count;
        return count;
    }

    std::string_view wordAt(size_t position) const
    {
        // The start is clamped because substr throws when it lies beyond the size; at or past the
        // end the result is an empty word, which matches no table entry.
        return std::string_view(_text).substr(position < _text.size() ? position : _text.size(), letterCount(position));
    }

    // REQUIRES: count digits at position, count at most 18.
    long number(size_t position, size_t count) const
    {
        // Eighteen digits reach at most 999999999999999999, which fits a 64-bit long, so the sum
        // needs no overflow check as long as callers limit count.
        long value = 0;
        for (size_t i = 0; i < count; ++i) value = value * 10 + (_text[position + i] - '0');
        return value;
    }

    size_t skipBlanks(size_t position) const
    {
        while (isBlank(at(position))) ++position;
        return position;
    }

    // The first character picks the reader. The chosen method advances _position past what it
    // used, or returns false with an error recorded.
    bool item()
    {
        char c = at(_position);
        if (c == '@') return epoch();
        if (c == '+' || c == '-') return signedItem();
        if (isDigit(c)) return numberItem();
        if (isLetter(c)) return wordItem();
        return fail("Unexpected character");
    }

    // "@" and seconds since the epoch: date, time and zone at once.
    bool epoch()
    {
        // An epoch already fixes date, time and zone, so it refuses to join one of them. Setting
        // _haveDate below makes a later date fail, and setTime and zoneOffset test _epoch
        // themselves.
        if (_time._epoch || _time._haveDate || _time._hour || _time._zone) return fail("Date given twice");
        ++_position;
        long sign = 1;
        if (at(_position) == '-' || at(_position) == '+') sign = at(_position++) == '-' ? -1 : 1;
        size_t count = digitsAt(_position);
        if (count == 0 || count > 18) return fail("Invalid epoch");
        _time._epoch = sign * number(_position, count);
        _position += count;
        // A fraction is skipped, not rounded: "@12.9" means 12.
        if (at(_position) == '.' && isDigit(at(_position + 1))) _position += 1 + digitsAt(_position + 1);
        _time._haveDate = true;
        return true;
    }

    // "+1 day" and "-2 weeks", or a zone offset "+02:00".
    bool signedItem()
    {
        long sign = at(_position) == '-' ? -1 : 1;
        size_t digits = skipBlanks(_position + 1);
        size_t count = digitsAt(digits);
        if (count == 0) return fail("Unexpected character");
        size_t word = skipBlanks(digits + count);
        // A unit word is looked for before a zone is considered, as both forms begin alike: "+02
        // days" is an amount, "+02" an offset. Nothing has been consumed yet, so either reading
        // can still start from here.
        Unit unit = unitOf(wordAt(word));
        if (unit != Unit::None) {
            // Fifteen digits times the largest factor, 14, stays near 1.4e16, far inside the range
            // of long.
            if (count > 15) return fail("Number too large");
            long amount = sign * number(digits, count);
            _position = word + letterCount(word);
            return relative(amount, unit);
        }
        // Blanks may stand between sign and amount, as in "+ 1 day", but a zone offset has to
        // follow its sign directly.
        if (digits != _position + 1) return fail("Unexpected character");
        _position = digits;
        return zoneOffset(sign);
    }

    // Expects _position on the first digit, with the sign already consumed. One or two digits are
    // hours, optionally with ":" and two minute digits; four are hours and minutes together.
    // "-0530" gives -(5 * 3600 + 30 * 60) = -19800, and three digits are refused.
    bool zoneOffset(long sign)
    {
        if (_time._zone || _time._epoch) return fail("Timezone given twice");
        size_t count = digitsAt(_position);
        long hours = 0;
        long minutes = 0;
        if (count == 1 || count == 2) {
            hours = number(_position, count);
            _position += count;
            if (at(_position) == ':' && digitsAt(_position + 1) == 2) {
                minutes = number(_position + 1, 2);
                _position += 3;
            }
        } else if (count == 4) {
            hours = number(_position, 2);
            minutes = number(_position + 2, 2);
            _position += 4;
        } else {
            return fail("Invalid timezone");
        }
        if (hours > 23 || minutes > 59) return fail("Invalid timezone");
        _time._zone = sign * (hours * 3600 + minutes * 60);
        return true;
    }

    // Adds to a field instead of replacing it, so "1 week 2 days" leaves 7 + 2 = 9 in
    // _relativeDays. Callers must have moved _position past the unit word, because the search for
    // "ago" starts there.
    bool relative(long amount, Unit unit)
    {
        long* field = nullptr;
        long factor = 1;
        switch (unit) {
        case Unit::Second: field = &_time._relativeSeconds; break;
        case Unit::Minute: field = &_time._relativeMinutes; break;
        case Unit::Hour: field = &_time._relativeHours; break;
        case Unit::Day: field = &_time._relativeDays; break;
        case Unit::Week: field = &_time._relativeDays; factor = 7; break;
        case Unit::Fortnight: field = &_time._relativeDays; factor = 14; break;
        case Unit::Month: field = &_time._relativeMonths; break;
        case Unit::Year: field = &_time._relativeYears; break;
        case Unit::None: return fail("Unknown unit");
        }
        long change = 0;
        // The builtins report overflow instead of causing it; the sum can still overflow when many
        // large amounts add up in one text.
        if (__builtin_mul_overflow(amount, factor, &change) || __builtin_add_overflow(*field, change, field)) {
            return fail("Number too large");
        }
        // "ago" turns every relative part read so far around.
        size_t word = skipBlanks(_position);
        if (wordAt(word) == "ago") {
            _position = word + 3;
            for (long* part : {&_time._relativeYears, &_time._relativeMonths, &_time._relativeDays,
                               &_time._relativeHours, &_time._relativeMinutes, &_time._relativeSeconds}) {
                *part = -*part;
            }
        }
        return true;
    }

    // Fields passed as empty stay empty and are filled from the current time in resolve.
    // _haveDate, not the fields, marks that a date was seen.
    bool setDate(std::optional<int> year, std::optional<int> month, std::optional<int> day)
    {
        if (_time._haveDate) return fail("Date given twice");
        _time._haveDate = true;
        _time._year = year;
        _time._month = month;
        _time._day = day;
        return true;
    }

    bool setTime(long hour, long minute, long second)
    {
        if (_time._hour || _time._epoch) return fail("Time given twice");
        // Second 60 is let through for leap seconds; resolve adds it up plainly, so 23:59:60
        // becomes 00:00:00 of the next day.
        if (hour > 23 || minute > 59 || second > 60) return fail("The parsed time was invalid");
        _time._hour = static_cast<int>(hour);
        _time._minute = static_cast<int>(minute);
        _time._second = static_cast<int>(second);
        return true;
    }

    // "am", "pm", "a.m." or "p.m." at position: 1 am, 2 pm, 0 none; `end` is
    // set after it.
    int meridian(size_t position, size_t& end) const
    {
        char first = at(position);
        if (first != 'a' && first != 'p') return 0;
        int kind = first == 'a' ? 1 : 2;
        // The letter check keeps a longer word that merely starts with "am" or "pm" from being
        // taken for a meridian.
        if (at(position + 1) == 'm' && !isLetter(at(position + 2))) {
            end = position + 2;
            return kind;
        }
        if (at(position + 1) == '.' && at(position + 2) == 'm' && at(position + 3) == '.') {
            end = position + 4;
            return kind;
        }
        return 0;
    }

    // Converts a 12-hour clock in place: 12 am becomes 0, 12 pm stays 12, 3 pm becomes 15. Hours
    // outside 1 to 12 are refused, so "15:00 pm" fails.
    static bool applyMeridian(long& hour, int kind)
    {
        if (hour < 1 || hour > 12) return false;
        if (kind == 1) hour = hour == 12 ? 0 : hour;
        else hour = hour == 12 ? 12 : hour + 12;
        return true;
    }

    // Decides from the length of the digit run and the two characters after it which form this is,
    // then lets that method read again from _position. The punctuated forms are tried first; what
    // remains is a day before a month name, an hour with am or pm, an amount with a unit, or a
    // late year.
    bool numberItem()
    {
        size_t count = digitsAt(_position);
        char next = at(_position + count);
        char after = at(_position + count + 1);
        // Must come before the calls to number below, which can hold no more than 18 digits.
        if (count > 18) return fail("Number too large");
        if (count == 4 && (next == '-' || next == '/' || next == '.') && isDigit(after)) return isoDate(next);
        if (count == 8 && !isDigit(next)) return compactDate();
        if (count <= 2 && next == ':') return time();
        if (count <= 2 && next == '/' && isDigit(after)) return monthFirstDate();
        if (count <= 2 && (next == '-' || next == '.') && isDigit(after)) return dayFirstDate(next);
        if (count <= 2 && next == '-' && isLetter(after)) return dayMonthDashed();

        long value = number(_position, count);
        size_t end = _position + count;
        // An ordinal suffix may follow the day of a month.
        std::string_view suffix = wordAt(end).substr(0, 2);
        bool ordinal = count <= 2 && letterCount(end) == 2 &&
                       (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th");
        // For "31st jan" the word sought begins after the suffix; without a suffix it begins after
        // the digits. An ordinal that no month follows is an error.
        size_t word = skipBlanks(ordinal ? end + 2 : end);
        if (count <= 2 && monthOf(wordAt(word)) != 0) return dayMonth(value, word);
        if (ordinal) return fail("Unexpected ordinal");
        size_t meridianEnd = 0;
        if (count <= 2) {
            if (int kind = meridian(word, meridianEnd)) {
                long hour = value;
                if (!applyMeridian(hour, kind)) return fail("The parsed time was invalid");
                _position = meridianEnd;
                return setTime(hour, 0, 0);
            }
        }
        Unit unit = unitOf(wordAt(word));
        if (unit != Unit::None) {
            if (count > 15) return fail("Number too large");
            _position = word + letterCount(word);
            return relative(value, unit);
        }
        // In "Nov 15 08:12:31 1994" the time separates the day from the year, so the date was
        // stored without one and this number completes it. An epoch also sets _haveDate without a
        // year, hence the extra test.
        if (count == 4 && _time._haveDate && !_time._year && !_time._epoch) {
            // The year at the end of an asctime date.
            _time._year = static_cast<int>(value);
            _position = end;
            return true;
        }
        return fail("Unexpected number");
    }

    // 2024-01-31, 2024-01, 2024/01/31, 2024.01.31; a "T" may follow.
    bool isoDate(char separator)
    {
        long year = number(_position, 4);
        size_t position = _position + 5;
        size_t count = digitsAt(position);
        if (count > 2) return fail("Unexpected number");
        long month = number(position, count);
        position += count;
        // The day may be left out with dashes alone: "2024-01" is January 1, while "2024/01" is
        // refused.
        long day = 1;
        if (at(position) == separator && isDigit(at(position + 1))) {
            count = digitsAt(position + 1);
            if (count > 2) return fail("Unexpected number");
            day = number(position + 1, count);
            position += 1 + count;
        } else if (separator != '-') {
            return fail("Unexpected character");
        }
        _position = position;
        // Skips the "T" before a clock so that the next item starts on a digit; left in place it
        // would be read as an unknown word.
        if (at(_position) == 't' && isDigit(at(_position + 1))) ++_position;
        return setDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    }

    // 20240131, possibly followed by T1015 or T101530 (or T10:15:30).
    bool compactDate()
    {
        long year = number(_position, 4);
        long month = number(_position + 4, 2);
        long day = number(_position + 6, 2);
        _position += 8;
        if (!setDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day))) return false;
        if (at(_position) != 't' || !isDigit(at(_position + 1))) return true;
        size_t count = digitsAt(_position + 1);
        // "T10:15:30" has a colon after the hour, so just the "T" is passed and time reads the
        // rest as the next item. "T1015" and "T101530" are split by position below.
        if (count <= 2 && at(_position + 1 + count) == ':') {
            ++_position;
            return true;
        }
        if (count != 4 && count != 6) return fail("Unexpected number");
        long hour = number(_position + 1, 2);
        long minute = number(_position + 3, 2);
        long second = count == 6 ? number(_position + 5, 2) : 0;
        _position += 1 + count;
        return setTime(hour, minute, second);
    }

    // 10:15, 10:15:30, 10:15:30.250, each with an optional am or pm.
    bool time()
    {
        size_t count = digitsAt(_position);
        long hour = number(_position, count);
        size_t position = _position + count + 1;
        if (digitsAt(position) != 2) return fail("Unexpected character");
        long minute = number(position, 2);
        position += 2;
        long second = 0;
        if (at(position) == ':') {
            if (digitsAt(position + 1) != 2) return fail("Unexpected character");
            second = number(position + 1, 2);
            position += 3;
            // A comma counts as a fraction mark only with a digit right behind it; otherwise it is
            // left as a separator between items.
            if ((at(position) == '.' || at(position) == ',') && isDigit(at(position + 1))) {
                position += 1 + digitsAt(position + 1);
            }
        }
        size_t meridianEnd = 0;
        // Blanks are skipped just for the look ahead: position moves when a meridian is found and
        // stays behind the digits when not.
        if (int kind = meridian(skipBlanks(position), meridianEnd)) {
            if (!applyMeridian(hour, kind)) return fail("The parsed time was invalid");
            position = meridianEnd;
        }
        _position = position;
        return setTime(hour, minute, second);
    }

    // 1/31 and 1/31/2024 (month first).
    bool monthFirstDate()
    {
        size_t count = digitsAt(_position);
        long month = number(_position, count);
        size_t position = _position + count + 1;
        count = digitsAt(position);
        if (count > 2) return fail("Unexpected number");
        long day = number(position, count);
        position += count;
        std::optional<int> year;
        if (at(position) == '/' && isDigit(at(position + 1))) {
            count = digitsAt(position + 1);
            // Two or four digits are accepted for the year: "1/31/24" becomes 2024, "1/31/024"
            // fails.
            if (count != 2 && count != 4) return fail("Unexpected number");
            year = expandYear(number(position + 1, count), count);
            position += 1 + count;
        }
        _position = position;
        return setDate(year, static_cast<int>(month), static_cast<int>(day));
    }

    // 31-01-2024, 31.01.2024, 31.01.24 (day first; the year is required).
    bool dayFirstDate(char separator)
    {
        size_t count = digitsAt(_position);
        long day = number(_position, count);
        size_t position = _position + count + 1;
        count = digitsAt(position);
        if (count > 2) return fail("Unexpected number");
        long month = number(position, count);
        position += count;
        // Both separators must be the same and a year must follow, so "31.01" and "31-01.2024"
        // fail.
        if (at(position) != separator || !isDigit(at(position + 1))) return fail("Unexpected character");
        count = digitsAt(position + 1);
        if (count != 2 && count != 4) return fail("Unexpected number");
        int year = expandYear(number(position + 1, count), count);
        _position = position + 1 + count;
        return setDate(year, static_cast<int>(month), static_cast<int>(day));
    }

    // 15-Nov-94, 15-Nov-1994, 15-Nov.
    bool dayMonthDashed()
    {
        size_t count = digitsAt(_position);
        long day = number(_position, count);
        size_t word = _position + count + 1;
        int month = monthOf(wordAt(word));
        if (month == 0) return fail("Unknown word");
        size_t position = word + letterCount(word);
        std::optional<int> year;
        // The dash is taken here as part of the date; left behind, "-94" would start a signed item
        // of its own.
        if (at(position) == '-' && isDigit(at(position + 1))) {
            count = digitsAt(position + 1);
            if (count != 2 && count != 4) return fail("Unexpected number");
            year = expandYear(number(position + 1, count), count);
            position += 1 + count;
        }
        _position = position;
        return setDate(year, month, static_cast<int>(day));
    }

    // A year after a month name: four digits, or two digits that are no hour
    // and no amount of a relative part.
    std::optional<int> yearAfterMonth(size_t& position, bool twoDigits) const
    {
        size_t start = position;
        while (isBlank(at(start)) || at(start) == ',' || at(start) == '-') ++start;
        size_t count = digitsAt(start);
        char next = at(start + count);
        if (count == 4 && next != ':' && !isDigit(next)) {
            position = start + 4;
            return static_cast<int>(number(start, 4));
        }
        // A letter after the two digits means they count something: in "15 nov 10 days" the 10 is
        // left to become a relative part.
        if (twoDigits && count == 2 && next != ':' && !isLetter(at(skipBlanks(start + 2)))) {
            position = start + 2;
            return expandYear(number(start, 2), 2);
        }
        return std::nullopt;
    }

    // 31 January 2024, 31st Jan, 15 Nov 94.
    bool dayMonth(long day, size_t word)
    {
        int month = monthOf(wordAt(word));
        size_t position = word + letterCount(word);
        if (at(position) == '.') ++position;
        std::optional<int> year = yearAfterMonth(position, true);
        _position = position;
        return setDate(year, month, static_cast<int>(day));
    }

    // January 31 2024, Jan 31st, 2024, January 2024, Nov 15, January.
    bool monthFirst(int month, size_t position)
    {
        if (at(position) == '.') ++position;
        size_t start = position;
        while (isBlank(at(start)) || at(start) == '-') ++start;
        size_t count = digitsAt(start);
        char next = at(start + count);
        // Four digits directly after the month are a year, and the day becomes 1: "january 2024"
        // is January 1, 2024.
        if (count == 4 && next != ':') {
            _position = start + 4;
            return setDate(static_cast<int>(number(start, 4)), month, 1);
        }
        // Without a usable day the month stands alone and the day is left empty. In "jan 10:15"
        // the position stays before the 10, which is then read as a time.
        if (count == 0 || count > 2 || next == ':') {
            _position = position;
            return setDate(std::nullopt, month, std::nullopt);
        }
        long day = number(start, count);
        position = start + count;
        std::string_view suffix = wordAt(position);
        if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") position += 2;
        // Two-digit years are not taken after "Nov 15"; such a number is left for the next item.
        std::optional<int> year = yearAfterMonth(position, false);
        _position = position;
        return setDate(year, month, static_cast<int>(day));
    }

    // named records that "this", "next" or "last" came before the weekday. resolve moves to such a
    // weekday even when a date was given, but treats a bare one beside a date as a label.
    bool setWeekday(int weekday, int mode, bool named)
    {
        if (_time._weekday) return fail("Weekday given twice");
        _time._weekday = weekday;
        _time._weekdayMode = mode;
        _time._weekdayNamed = named;
        return true;
    }

    bool wordItem()
    {
        std::string_view word = wordAt(_position);
        size_t end = _position + word.size();
        if (int month = monthOf(word)) return monthFirst(month, end);
        if (int weekday = weekdayOf(word); weekday >= 0) {
            _position = at(end) == '.' ? end + 1 : end;
            return setWeekday(weekday, 0, false);
        }
        // Set before the branches below because relative looks for "ago" from _position.
        _position = end;
        if (word == "now") return true;
        // _resetTime takes effect only when no hour was given, so "today 10:15" keeps 10:15.
        // "noon" instead sets a real time and clashes with a second one.
        if (word == "today" || word == "midnight") {
            _time._resetTime = true;
            return true;
        }
        if (word == "noon") return setTime(12, 0, 0);
        if (word == "tomorrow" || word == "yesterday") {
            _time._resetTime = true;
            return relative(word == "tomorrow" ? 1 : -1, Unit::Day);
        }
        if (word == "next" || word == "last" || word == "previous" || word == "this") {
            // The mode doubles as an amount: "next month" adds 1 month, "last year" subtracts 1
            // year, "this week" adds 0. With a weekday it becomes the search direction used in
            // resolve.
            int mode = word == "next" ? 1 : word == "this" ? 0 : -1;
            size_t second = skipBlanks(end);
            std::string_view what = wordAt(second);
            _position = second + what.size();
            if (Unit unit = unitOf(what); unit != Unit::None) return relative(mode, unit);
            if (int weekday = weekdayOf(what); weekday >= 0) return setWeekday(weekday, mode, true);
            return fail("Unknown word");
        }
        long offset = 0;
        if (zoneOf(word, offset)) {
            // "GMT+02:00" names its offset right after the name.
            if ((word == "gmt" || word == "utc") && (at(end) == '+' || at(end) == '-') && isDigit(at(end + 1))) {
                long sign = at(end) == '-' ? -1 : 1;
                _position = end + 1;
                return zoneOffset(sign);
            }
            if (_time._zone || _time._epoch) return fail("Timezone given twice");
            _time._zone = offset;
            return true;
        }
        return fail("Unknown word");
    }

    ParsedTime& _time;
    std::string _text;
    size_t _position = 0;
};

} // namespace Internal

// The fields have their defaults before the reader writes to them, and the reader is gone when
// construction ends. Bad text does not throw here; it shows in _error.
ParsedTime::ParsedTime(std::string_view text)
{
    Internal::DateReader reader(*this, text);
    reader.run();
}

std::optional<long> ParsedTime::resolve(long now) const
{
    if (!valid()) return std::nullopt;

    // The seconds of the day from the remainder: days times 86400 leaves
    // the range of long for a clock within a day of its lower end.
    long nowDays = floorDivide(now, 86400);
    // For now = -1 the day is -1 and the remainder -1, which becomes 86399, that is 23:59:59 on
    // 1969-12-31.
    long nowSeconds = now % 86400;
    if (nowSeconds < 0) nowSeconds += 86400;
    long year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(nowDays, year, month, day);
    long hour = nowSeconds / 3600;
    long minute = nowSeconds / 60 % 60;
    long second = nowSeconds % 60;

    // An epoch replaces the current time as the starting point; relative parts are still applied
    // to it below, so "@0 +1 day" gives 86400.
    if (_epoch) {
        long days = floorDivide(*_epoch, 86400);
        long seconds = *_epoch - days * 86400;
        civilFromDays(days, year, month, day);
        hour = seconds / 3600;
        minute = seconds / 60 % 60;
        second = seconds % 60;
    } else {
        if (_year) year = *_year;
        if (_month) month = *_month;
        if (_day) day = *_day;
        // Repeats the reader's check with the final fields, since a missing year or day has just
        // come from now: "2/29" yields nothing in a year that is not leap.
        if (_haveDate && (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))) return std::nullopt;
        if (_hour) {
            hour = *_hour;
            minute = *_minute;
            second = *_second;
        } else if (_haveDate || _resetTime || _weekday) {
            hour = minute = second = 0;
        }
    }

    // Months and years move the month; the day may then overflow into the
    // next month (January 31 and one month is March 2 or 3).
    __int128 months = static_cast<__int128>(year) * 12 + (month - 1) + static_cast<__int128>(_relativeYears) * 12 +
                      _relativeMonths;
    // Rounds down for negative counts too, so that the month below stays within 1 to 12: months =
    // -1 gives year -1 and month 12.
    __int128 newYear = months >= 0 ? months / 12 : -((-months + 11) / 12);
    if (newYear > yearLimit || newYear < -yearLimit) return std::nullopt;
    int newMonth = static_cast<int>(months - newYear * 12) + 1;
    // Counting from the first of the month lets a day past its end run on: day 31 in February 2024
    // lands 30 days after February 1, on March 2.
    long days = daysFromCivil(static_cast<long>(newYear), newMonth, 1) + (day - 1);

    // A weekday moves to that day; a bare one next to a full date is only a
    // label (as in RFC 2822 dates) and moves nothing.
    if (_weekday && (_weekdayNamed || !_haveDate)) {
        // Day 0 was a Thursday, which is 4 when Sunday is 0, hence the + 4. Rounding down keeps
        // current within 0 to 6 before 1970 as well.
        long current = floorDivide(days + 4, 7);
        current = days + 4 - current * 7;
        // From a Wednesday (3) to Monday (1) this is (1 - 3 + 7) % 7 = 5 days ahead. If today is
        // the day asked for, it stays; "next" moves 7 days on instead, and "last" 7 days back.
        long ahead = (*_weekday - current + 7) % 7;
        if (_weekdayMode > 0 && ahead == 0) ahead = 7;
        if (_weekdayMode < 0) {
            long back = (current - *_weekday + 7) % 7;
            ahead = back == 0 ? -7 : -back;
        }
        days += ahead;
    }

    __int128 result = static_cast<__int128>(days) + _relativeDays;
    // Kept in 128 bits because relative days near the end of long times 86400 would not fit 64;
    // the range is tested before the final cast.
    result = result * 86400 + hour * 3600 + minute * 60 + second;
    result += static_cast<__int128>(_relativeHours) * 3600 + static_cast<__int128>(_relativeMinutes) * 60 +
              _relativeSeconds;
    // The fields are local time in that zone, so an offset east of UTC is subtracted: 08:00 with
    // "est" (-18000) becomes 13:00 UTC.
    if (_zone) result -= *_zone;
    if (result > std::numeric_limits<long>::max() || result < std::numeric_limits<long>::min()) {
        return std::nullopt;
    }
    return static_cast<long>(result);
}

} // namespace Karvolin
