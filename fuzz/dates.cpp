// Date texts read by the template engine's date modifier. Reading never
// throws; a text is valid exactly when no error is kept, and resolves (or
// not) at any clock, the ends of its range included. A time it resolves to
// reads back from "@seconds" (up to 18 digits) and, for years 1000 to 9999,
// from its ISO 8601 form in UTC, whatever the clock.

#include "fuzz.h"

#include "karvolin/parsedtime.h"

#include <ctime>
#include <iterator>
#include <limits>
#include <string>

using Karvolin::ParsedTime;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    ParsedTime const parsed(std::string_view(reinterpret_cast<char const*>(data), size));
    FUZZ_CHECK(parsed.valid() == parsed.error().empty());
    static long const clocks[] = {0, 1706711445, -1, std::numeric_limits<long>::max(),
                                  std::numeric_limits<long>::min(), 253402300799L, -62167219200L};
    for (long clock : clocks) (void)parsed.resolve(clock);

    auto const time = parsed.resolve(1706711445);
    if (!time) return 0;
    FUZZ_CHECK(parsed.valid());
    // "@" takes at most 18 digits; relative parts reach further.
    if (*time > -1000000000000000000L && *time < 1000000000000000000L) {
        for (long clock : {0L, 1706711445L, 4102444800L}) {
            FUZZ_CHECK(ParsedTime("@" + std::to_string(*time)).resolve(clock) == time);
        }
    }
    std::time_t const seconds = *time;
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) != nullptr && fields.tm_year + 1900 >= 1000 && fields.tm_year + 1900 <= 9999) {
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
        for (long clock : {0L, 1706711445L}) FUZZ_CHECK(ParsedTime(text).resolve(clock) == time);
    }
    return 0;
}
