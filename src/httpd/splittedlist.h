#pragma once

#include <cstddef>
#include <string_view>

// Walks a header value that lists tokens separated by one byte (a comma):
// each token comes out with its leading white space skipped and everything
// else kept, empty ones included. The value is not copied and must outlive
// the list.
//
// A plain value: intentionally copyable.

namespace Quillmere::Httpd {

class SplittedList {
public:
    // REQUIRES: `value` is NUL-terminated (or null: no tokens).
    explicit SplittedList(char const* value, char separator = ',') : _rest(value), _separator(separator) {}
    virtual ~SplittedList() = default;

    // The next token in `token`; false when the value is used up.
    bool next(std::string_view& token);

private:
    char const* _rest;
    char _separator;
};

} // namespace Quillmere::Httpd
