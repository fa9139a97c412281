#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// HttpDate reads the dates of HTTP headers ("date", "expires") as seconds
// since the epoch, in UTC. A value is tried against these forms in order,
// and a form counts only when it takes the whole value:
//   "1994-11-06 08:49:37" with an optional fraction (".25") of digits;
//   "Sun, 06 Nov 1994 08:49:37 GMT"     (RFC 1123)
//   "Sunday, 06-Nov-94 08:49:37 GMT"    (RFC 850; 69 to 99 are 19xx)
//   "Sun Nov  6 08:49:37 1994"          (asctime)
// Names of days and months are English whatever the process's locale; the
// fraction is read and dropped (whole seconds). Fields beyond their range
// (a second 60, a day 31 of a shorter month) carry over into the next
// minute or month, except past the last second of 9999 (a leap second on
// its last day), which reads as that last second, `latest`: every time
// parse gives is one format writes and parse reads back. Values longer
// than maxLength are no dates.
//
// Stateless; safe from several threads.

namespace Quillmere::Browse {

class HttpDate {
public:
    // The longest text that is tried as a date.
    static constexpr size_t maxLength = 64;

    // The last second the forms can write: 9999-12-31 23:59:59 UTC.
    static constexpr int64_t latest = 253402300799;

    // The seconds of `value`, or nothing when it fits none of the forms.
    static std::optional<int64_t> parse(std::string_view value);

    // The RFC 1123 form of a time ("Sun, 06 Nov 1994 08:49:37 GMT").
    static std::string format(int64_t seconds);

    // The seconds of `value`, or `now` when it fits none of the forms (an
    // unreadable date counts as the current time).
    static int64_t read(std::string_view value, int64_t now)
    {
        auto seconds = parse(value);
        return seconds ? *seconds : now;
    }
};

} // namespace Quillmere::Browse
