#pragma once

#include <cstddef>
#include <ctime>

// Timestamp is one point in time as an HTTP date in UTC, formatted once
// into a buffer of its own: "Sun, 06 Nov 1994 08:49:37 GMT".
//
// A plain value: intentionally copyable; any thread may use its own copies.

namespace Quillmere::Httpd {

class Timestamp {
public:
    // `time` in seconds since the epoch.
    explicit Timestamp(time_t time);
    virtual ~Timestamp() = default;

    // The text, NUL-terminated (empty when the time cannot be formatted).
    char const* text() const { return _text; }

    // Its length.
    size_t size() const { return _size; }

private:
    char _text[100];
    size_t _size;
};

} // namespace Quillmere::Httpd
