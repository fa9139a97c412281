/*
 * Reads the version from the rest of a request line and finds where the text behind that line
 * starts. Numbers that are not given keep their defaults.
 */
#include "httpd/version.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Httpd {

namespace {

// Reads the decimal digits at `at` (none: 0) and moves `at` behind them.
uint8_t number(char const* data, size_t end, size_t& at)
{
    unsigned value = 0;
    while (at < end && data[at] >= '0' && data[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(data[at] - '0');
        // Tested at every digit, so the value never passes 2559 and cannot wrap, however many
        // digits come.
        if (value > 255) throw std::runtime_error("invalid header");
        ++at;
    }
    return static_cast<uint8_t>(value);
}

} // namespace

Version::Version(char const* data, size_t size, size_t start)
{
    // Without this, size - start would wrap around and the search would run past the data.
    if (start > size) throw std::runtime_error("invalid header");
    auto const* lf = static_cast<char const*>(std::memchr(data + start, '\n', size - start));
    if (lf == nullptr) throw std::runtime_error("invalid header");
    size_t end = static_cast<size_t>(lf - data);
    auto const* slash = static_cast<char const*>(std::memchr(data + start, '/', end - start));
    if (slash != nullptr) {
        size_t at = static_cast<size_t>(slash - data) + 1;
        // "HTTP/2" gives 2.0, but a '/' without a digit behind it gives major 0, not the default
        // 1.
        _major = number(data, end, at);
        if (at < end && data[at] == '.') {
            ++at;
            _minor = number(data, end, at);
        }
    }
    _offset = end + 1;
    while (_offset < size && (data[_offset] == ' ' || data[_offset] == '\t')) ++_offset;
}

} // namespace Quillmere::Httpd
