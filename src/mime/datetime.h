#pragma once

#include "mime/headerfield.h"

#include <cstddef>
#include <ctime>
#include <string>

// The value of a Date field for a message made now: the time in UTC in the
// form of RFC 5322, "Thu, 01 Jan 1970 00:00:00 +0000". Written as it stands,
// never folded.
//
// Owns its text (a fixed buffer). A plain value: intentionally copyable;
// immutable, so any thread may write one.

namespace Quillmere::Mime {

class DateTime : public HeaderField {
public:
    // The names of the weekdays (Sunday first) and of the months.
    static char const* const days[7];
    static char const* const months[12];

    // The date of `time`, broken down in UTC.
    explicit DateTime(time_t time);

    DateTime(DateTime const&) = default;
    DateTime& operator=(DateTime const&) = default;
    ~DateTime() override = default;

    // The formatted date and its length.
    char const* data() const { return _text; }
    size_t size() const { return _size; }

    using Encodable::encode;

    // The formatted date.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    char _text[104] = {};
    size_t _size = 0;
};

} // namespace Quillmere::Mime
