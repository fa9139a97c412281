#pragma once

// Formats one point in time in a few fixed presets, for log lines and headers.
//
// The object keeps the last text it made in its own buffer: a second call for
// the same preset returns that text without formatting again. Returned
// pointers stay valid until the next call on the same object.
// Used by one thread at a time. Intentionally copyable.

namespace Quillmere::Toolbox {

class DateTime {
public:
    // What the buffer holds: which preset, in UTC or local time.
    enum state {
        none = 0,
        sqlUtc = 1,
        completeUtc = 2,
        iso8601Utc = 3,
        rfc822Utc = 4,
        ansiUtc = 5,
        sqlLocal = 6,
        completeLocal = 7,
        iso8601Local = 8,
        rfc822Local = 9,
        ansiLocal = 10,
    };

    // `time` in seconds since the Unix epoch, with fractions (ev_time()).
    explicit DateTime(double time) : _time(time) {}
    virtual ~DateTime() = default;

    // "%Y-%m-%d %H:%M:%S"
    char const* sql(bool local = false);

    // sql() followed by "." and `width` fraction digits (0 to 6); width 0
    // gives the plain sql text, a width above 6 gives null.
    char const* complete(int width, bool local = false);

    // "%FT%T%z"
    char const* iso8601(bool local = false);

    // "%a, %d %b %y %H:%M:%S %z"
    char const* rfc822(bool local = false);

    // "%c"
    char const* ansi(bool local = false);

    // The worker behind the presets: the text, or null when formatting failed.
    char const* format(char const* fmt, state which, bool local, int width);

    // The time this object formats.
    double time() const { return _time; }

private:
    char _buffer[30] = {};
    int _state = none;
    int _width = -1;
    double _time;
};

} // namespace Quillmere::Toolbox
