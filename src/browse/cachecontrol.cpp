/*
 * Walks the header value once, token by token, and records the known directives; a repeated
 * max-age or s-maxage replaces the earlier number, while a flag once set stays set.
 */
#include "browse/cachecontrol.h"

#include <cctype>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

bool separator(char c)
{
    return c == ',' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

bool named(std::string_view name, char const* directive, size_t length)
{
    // The view has no terminating null, so the length test must come first; it also keeps
    // "privately" from matching "private".
    return name.size() == length && strncasecmp(name.data(), directive, length) == 0;
}

// The digits right after "=" (after one optional quote), saturated.
int64_t seconds(std::string_view value)
{
    size_t at = 0;
    if (at < value.size() && value[at] == '"') ++at;
    int64_t number = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        number = number * 10 + (value[at] - '0');
        // Checked after each digit, so number is below 2^31 before the next multiplication and
        // cannot overflow.
        if (number >= CacheControl::maxSeconds) return CacheControl::maxSeconds;
    }
    return number;
}

} // namespace

CacheControl::CacheControl(std::string_view value)
{
    size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
    while (at < value.size()) {
        size_t end = at;
        while (end < value.size() && !separator(value[end])) ++end;
        std::string_view token = value.substr(at, end - at);
        size_t equals = token.find('=');
        std::string_view name = token.substr(0, equals);
        // Without "=", equals is npos and equals + 1 would wrap to 0, making the whole token its
        // own argument.
        std::string_view argument = equals == std::string_view::npos ? std::string_view() : token.substr(equals + 1);
        if (named(name, "private", 7)) _private = true;
        else if (named(name, "no-store", 8)) _noStore = true;
        else if (named(name, "no-cache", 8)) _noCache = true;
        else if (named(name, "max-age", 7) && equals != std::string_view::npos) _maxAge = seconds(argument);
        else if (named(name, "s-maxage", 8) && equals != std::string_view::npos) _sMaxAge = seconds(argument);
        // An empty token, as before a leading comma, matches nothing; skipping its separators
        // still moves on.
        at = end;
        while (at < value.size() && separator(value[at])) ++at;
    }
}

} // namespace Quillmere::Browse
