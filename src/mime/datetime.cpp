/*
 * Formats a time once, at construction, as a UTC date in a fixed buffer; encode() then only
 * appends the stored bytes.
 */
#include "mime/datetime.h"

#include "filter/result.h"

#include <cstdio>

namespace Quillmere::Mime {

// Indexed by tm_wday and tm_mon, which count from Sunday and January as 0.
char const* const DateTime::days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
char const* const DateTime::months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

DateTime::DateTime(time_t time)
{
    struct tm fields = {};
    // On failure the size stays 0, so encode() appends an empty text.
    if (gmtime_r(&time, &fields) == nullptr) return;
    // A year outside 0 to 9999 cannot be written as RFC 5322 asks; the
    // buffer still holds whatever width it takes.
    int const written = std::snprintf(_text, 100, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[fields.tm_wday % 7],
                                      fields.tm_mday, months[fields.tm_mon % 12], fields.tm_year + 1900,
                                      fields.tm_hour, fields.tm_min, fields.tm_sec);
    // snprintf returns the untruncated length, so it is capped at the 99 characters that fit
    // before the terminator; a date with a four-digit year takes 31.
    if (written > 0) _size = static_cast<size_t>(written) < 100 ? static_cast<size_t>(written) : 99;
}

size_t DateTime::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    return out->append(_text, _size, stable);
}

} // namespace Quillmere::Mime
