#include "browse/httpdate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <time.h>

namespace Quillmere::Browse {

namespace {

// The C locale, so that day and month names are English.
locale_t english()
{
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The rest of a value after the first form: nothing, or "." and digits.
bool fraction(char const* rest)
{
    if (*rest == '\0') return true;
    if (rest[0] != '.' || rest[1] == '\0') return false;
    for (char const* at = rest + 1; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return false;
    }
    return true;
}

} // namespace

std::optional<int64_t> HttpDate::parse(std::string_view value)
{
    if (value.empty() || value.size() > maxLength) return std::nullopt;
    char text[maxLength + 1];
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
    // A zero byte inside the value would end the text early.
    if (std::strlen(text) != value.size()) return std::nullopt;

    static char const* const forms[] = {"%Y-%m-%d %H:%M:%S", "%a, %d %b %Y %H:%M:%S GMT",
                                        "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
    for (size_t form = 0; form < 4; ++form) {
        std::tm broken{};
        char const* end = strptime_l(text, forms[form], &broken, english());
        if (end == nullptr) continue;
        if (form == 0 ? !fraction(end) : *end != '\0') continue;
        // The fields are normalised as timegm does (a second 60 is the
        // first second of the next minute), but the leap second that ends
        // 9999 would land in a year no form can write: it stays the last
        // second of 9999, as the sender meant the latest date there is.
        return std::min(static_cast<int64_t>(timegm(&broken)), latest);
    }
    return std::nullopt;
}

std::string HttpDate::format(int64_t seconds)
{
    static char const* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static char const* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto time = static_cast<time_t>(seconds);
    std::tm broken{};
    if (gmtime_r(&time, &broken) == nullptr) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[broken.tm_wday], broken.tm_mday,
                  months[broken.tm_mon], broken.tm_year + 1900, broken.tm_hour, broken.tm_min, broken.tm_sec);
    return text;
}

} // namespace Quillmere::Browse
