/*
 * Turns the text of a certificate time into UTC fields and epoch seconds. The constructor fetches
 * type, length and bytes and hands them to parse(), which reads strictly from left to right: year
 * by type, five two-digit fields, fraction, zone. The range checks come before any calendar
 * arithmetic, and the whole text must be used up.
 */
#include "openssl/asn1time.h"

#include "openssl/openssl.h"

#include <stdexcept>

namespace Quillmere::OpenSSL {

namespace {

// Reads `count` digits at `position` into `value`; false when they are not
// all there or not all digits.
bool digits(char const* text, size_t length, size_t position, size_t count, int& value)
{
    // Checked before any byte is read, since the text is bounded by its length and not by a
    // terminator.
    if (position + count > length) return false;
    value = 0;
    for (size_t i = position; i < position + count; ++i) {
        // Signs and blanks fail here too, so a value is never negative and callers need to check
        // only upper bounds where 0 is allowed.
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int lastDay(int year, int month)
{
    static int const days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes the table with month - 1, so the month must already be known to be 1 to 12.
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

} // namespace

bool Asn1Time::parse(int type, char const* text, size_t length, std::tm& fields, std::time_t& seconds)
{
    if (text == nullptr) return false;
    int year = 0;
    size_t position = 0;
    if (type == V_ASN1_UTCTIME) {
        if (!digits(text, length, 0, 2, year)) return false;
        // 49 becomes 2049 and 50 becomes 1950.
        year += year < 50 ? 2000 : 1900;
        position = 2;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        if (!digits(text, length, 0, 4, year)) return false;
        position = 4;
    } else {
        return false;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, length, position, 2, month) || !digits(text, length, position + 2, 2, day) ||
        !digits(text, length, position + 4, 2, hour) || !digits(text, length, position + 6, 2, minute) ||
        !digits(text, length, position + 8, 2, second)) {
        return false;
    }
    position += 10;
    // The order matters: the month test short-circuits before lastDay() uses the month as an
    // index. A leap second written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > lastDay(year, month) || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    if (type == V_ASN1_GENERALIZEDTIME && position < length && text[position] == '.') {
        // Steps over the point; at least one digit must follow, so ".Z" is refused.
        size_t start = ++position;
        while (position < length && text[position] >= '0' && text[position] <= '9') ++position;
        if (position == start) return false;
    }
    long offset = 0;
    if (position < length) {
        char zone = text[position];
        if (zone == 'Z') {
            ++position;
        } else if (zone == '+' || zone == '-') {
            int hours = 0, minutes = 0;
            if (!digits(text, length, position + 1, 2, hours) || !digits(text, length, position + 3, 2, minutes)) {
                return false;
            }
            if (hours > 23 || minutes > 59) return false;
            // "+0530" gives (5 * 60 + 30) * 60 = 19800 seconds, and "-0530" the same below zero.
            offset = (hours * 60L + minutes) * 60L * (zone == '+' ? 1 : -1);
            position += 5;
        } else {
            return false;
        }
    }
    // Left-over bytes after the zone make the whole text invalid.
    if (position != length) return false;

    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // timegm reads the fields as UTC whatever the process time zone is. Local time runs ahead of
    // UTC for a positive offset, hence the subtraction: 12:00 at +0200 is 10:00 UTC.
    seconds = timegm(&local) - offset;
    // The fields in UTC, without what timegm and gmtime add (week day, day
    // of the year).
    std::tm utc{};
    // The fields are derived again from the seconds because the offset can change the date: 00:30
    // on 1 January at +0100 is 23:30 on 31 December of the year before.
    if (gmtime_r(&seconds, &utc) == nullptr) return false;
    fields = std::tm{};
    fields.tm_year = utc.tm_year;
    fields.tm_mon = utc.tm_mon;
    fields.tm_mday = utc.tm_mday;
    fields.tm_hour = utc.tm_hour;
    fields.tm_min = utc.tm_min;
    fields.tm_sec = utc.tm_sec;
    return true;
}

Asn1Time::Asn1Time(asn1_string_st* time) : _time(time)
{
    if (time == nullptr) throw std::invalid_argument("nullptr is not allowed");
    int length = ASN1_STRING_length(time);
    auto const* text = reinterpret_cast<char const*>(ASN1_STRING_get0_data(time));
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    if (length < 0 || !parse(ASN1_STRING_type(time), text, static_cast<size_t>(length), _fields, _seconds)) {
        throw std::runtime_error("invalid certificate time");
    }
}

} // namespace Quillmere::OpenSSL
