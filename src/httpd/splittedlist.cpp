/*
 * Cuts one token off the front of the rest with every successful call; a null rest marks the end.
 */
#include "httpd/splittedlist.h"

#include <cstring>

namespace Quillmere::Httpd {

bool SplittedList::next(std::string_view& token)
{
    if (_rest == nullptr) return false;
    char const* start = _rest;
    while (*start == ' ' || *start == '\t') ++start;
    char const* end = std::strchr(start, _separator);
    if (end == nullptr) {
        token = std::string_view(start);
        _rest = nullptr;
        return true;
    }
    token = std::string_view(start, static_cast<size_t>(end - start));
    // Behind a trailing separator the rest is empty, not null: "a," gives "a", then an empty
    // token.
    _rest = end + 1;
    return true;
}

} // namespace Quillmere::Httpd
