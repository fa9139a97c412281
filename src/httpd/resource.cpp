#include "httpd/resource.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Httpd {

namespace {

bool whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

Resource::Resource(char* data, size_t size, size_t start)
{
    size_t end = start;
    while (end < size && !whitespace(data[end])) ++end;
    if (end == start || end >= size) throw std::runtime_error("resource missing in header");
    _text = data + start;
    _size = end - start;
    char const terminator = data[end];
    data[end] = '\0';
    _offset = end + 1;
    if (terminator == '\r' || terminator == '\n') {
        // No version: the terminator took the line end, whose place the next
        // line's start must not be searched from.
        _ended = true;
        if (terminator == '\r') {
            if (_offset >= size || data[_offset] != '\n') throw std::runtime_error("invalid header");
            ++_offset;
        }
        return;
    }
    // Only blanks are skipped: a line end behind them still ends the request
    // line for the version.
    while (_offset < size && (data[_offset] == ' ' || data[_offset] == '\t')) ++_offset;
}

std::string_view Resource::path() const
{
    auto const* mark = static_cast<char const*>(std::memchr(_text, '?', _size));
    return std::string_view(_text, mark == nullptr ? _size : static_cast<size_t>(mark - _text));
}

std::string_view Resource::variables() const
{
    auto const* mark = static_cast<char const*>(std::memchr(_text, '?', _size));
    if (mark == nullptr) return std::string_view();
    return std::string_view(mark + 1, _size - static_cast<size_t>(mark + 1 - _text));
}

} // namespace Quillmere::Httpd
