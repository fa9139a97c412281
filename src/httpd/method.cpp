/*
 * Recognises the method that opens a request line and finds where the resource begins.
 */
#include "httpd/method.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Httpd {

namespace {

// Indexed by Method::Code, so the order must follow the enum and the table must reach `last`.
constexpr char const* names[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

} // namespace

Method::Method(char const* data, size_t size)
{
    // The name is the run of bytes up to the first blank or line end.
    size_t length = 0;
    while (length < size && data[length] != ' ' && data[length] != '\t' && data[length] != '\r' &&
           data[length] != '\n') {
        ++length;
    }
    bool found = false;
    for (uint8_t code = 0; code <= last; ++code) {
        // Comparing lengths first keeps memcmp inside both strings; empty input has length 0 and
        // matches no name.
        if (std::strlen(names[code]) == length && std::memcmp(names[code], data, length) == 0) {
            _code = code;
            found = true;
            break;
        }
    }
    if (!found) throw std::runtime_error("HTTP method not recognized");
    if (length >= size || data[length] != ' ') throw std::runtime_error("resource missing in header");
    // For "GET  /" with two spaces, length is 3 and _offset ends at 5.
    _offset = length;
    while (_offset < size && data[_offset] == ' ') ++_offset;
}

char const* Method::name(uint8_t code)
{
    return code <= last ? names[code] : "<not recognized>";
}

} // namespace Quillmere::Httpd
