// The dates of HTTP headers. The first byte chooses what the rest is: a
// value as a server sends it, or a time (eight bytes) written here in every
// form. A value parses to a time within years 0 to 9999 or to nothing, and
// read gives that time or `now`; a time that parses is written in the
// preferred form, which reparses to the same time. A time of that range
// written in any form (the RFC 850 one only for the years its two digits
// stand for) reads back as that time.

#include "fuzz.h"

#include "browse/httpdate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

using Quillmere::Browse::HttpDate;

namespace {

// 0000-01-01 00:00:00 UTC, the first second a four-digit year can write.
constexpr int64_t earliest = -62167219200;

char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
char const* const longDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void value(std::string_view text)
{
    std::optional<int64_t> const seconds = HttpDate::parse(text);
    FUZZ_CHECK(HttpDate::read(text, -7) == (seconds ? *seconds : -7));
    if (!seconds) return;
    FUZZ_CHECK(*seconds >= earliest && *seconds <= HttpDate::latest);
    std::string const written = HttpDate::format(*seconds);
    FUZZ_CHECK(written.size() == 29 && written.compare(25, 4, " GMT") == 0);
    FUZZ_CHECK(HttpDate::parse(written) == seconds);
    FUZZ_CHECK(HttpDate::format(*HttpDate::parse(written)) == written);
}

void moment(std::string_view bytes)
{
    uint64_t raw = 0;
    std::memcpy(&raw, bytes.data(), std::min(bytes.size(), sizeof raw));
    auto const span = static_cast<uint64_t>(HttpDate::latest - earliest + 1);
    int64_t const seconds = earliest + static_cast<int64_t>(raw % span);
    auto const when = static_cast<time_t>(seconds);
    std::tm broken{};
    FUZZ_CHECK(gmtime_r(&when, &broken) != nullptr);
    int const year = broken.tm_year + 1900;
    char text[80];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[broken.tm_wday], broken.tm_mday,
                  months[broken.tm_mon], year, broken.tm_hour, broken.tm_min, broken.tm_sec);
    FUZZ_CHECK(HttpDate::format(seconds) == text);
    FUZZ_CHECK(HttpDate::parse(text) == seconds);
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d", days[broken.tm_wday], months[broken.tm_mon],
                  broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec, year);
    FUZZ_CHECK(HttpDate::parse(text) == seconds);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%u", year, broken.tm_mon + 1, broken.tm_mday,
                  broken.tm_hour, broken.tm_min, broken.tm_sec, static_cast<unsigned>(raw % 1000));
    FUZZ_CHECK(HttpDate::parse(text) == seconds);
    if (year >= 1969 && year <= 2068) {
        std::snprintf(text, sizeof text, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", longDays[broken.tm_wday],
                      broken.tm_mday, months[broken.tm_mon], year % 100, broken.tm_hour, broken.tm_min,
                      broken.tm_sec);
        FUZZ_CHECK(HttpDate::parse(text) == seconds);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::Input input(data, size);
    if (input.byte() % 4 == 0) moment(input.rest());
    else value(input.rest());
    return 0;
}
