/*
 * Turns one stored time into text through a single worker, format(), which each preset calls with
 * its own strftime pattern and state value. The pattern takes no part in the cache test: a state
 * and width equal to those of the last success return the buffer as it stands. Any other call
 * clears that mark first and sets it again only once the whole text is written, so a failure
 * leaves nothing to reuse.
 */
#include "toolbox/datetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Quillmere::Toolbox {

char const* DateTime::sql(bool local)
{
    return format("%Y-%m-%d %H:%M:%S", local ? sqlLocal : sqlUtc, local, -1);
}

char const* DateTime::complete(int width, bool local)
{
    return format("%Y-%m-%d %H:%M:%S", local ? completeLocal : completeUtc, local, width);
}

char const* DateTime::iso8601(bool local)
{
    return format("%FT%T%z", local ? iso8601Local : iso8601Utc, local, -1);
}

char const* DateTime::rfc822(bool local)
{
    return format("%a, %d %b %y %H:%M:%S %z", local ? rfc822Local : rfc822Utc, local, -1);
}

char const* DateTime::ansi(bool local)
{
    return format("%c", local ? ansiLocal : ansiUtc, local, -1);
}

char const* DateTime::format(char const* fmt, state which, bool local, int width)
{
    if (_state == which && _state != none && _width == width) return _buffer;
    _state = none;
    _width = -1;

    bool fractions = (which == completeUtc || which == completeLocal) && width > 0;
    if (fractions && width > 6) return nullptr;

    if (!std::isfinite(_time)) return nullptr;
    // Floor, not truncation, keeps the fraction from going negative before the epoch: -0.25
    // becomes -1 and .75.
    double whole = std::floor(_time);
    unsigned int fraction = 0;
    if (fractions) {
        double scale = std::pow(10.0, width);
        double scaled = std::round((_time - whole) * scale);
        // A fraction that rounds up to a whole second is carried into the
        // seconds, so the text never holds more digits than asked for.
        if (scaled >= scale) {
            // With width 3, 1.9996 scales to 1000 and so becomes second 2 with .000.
            whole += 1.0;
            scaled = 0.0;
        }
        fraction = static_cast<unsigned int>(scaled);
    }

    if (whole < -67767976233316800.0 || whole > 67767976233316800.0) return nullptr;
    time_t seconds = static_cast<time_t>(whole);
    struct tm fields;
    if ((local ? localtime_r(&seconds, &fields) : gmtime_r(&seconds, &fields)) == nullptr) return nullptr;

    size_t length = std::strftime(_buffer, sizeof _buffer, fmt, &fields);
    if (length == 0) return nullptr;

    if (fractions) {
        // The 2 counts the dot and the closing null: 19 + 6 + 2 = 27 fits the 30 bytes.
        if (length + width + 2 > sizeof _buffer) return nullptr;
        std::snprintf(_buffer + length, sizeof _buffer - length, ".%0*u", width, fraction);
    }

    _state = which;
    _width = width;
    return _buffer;
}

} // namespace Quillmere::Toolbox
