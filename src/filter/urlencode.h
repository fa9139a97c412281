#pragma once

#include "filter/filter.h"

// A stage that writes text in URL form encoding (as in the query of a URL):
// ASCII letters and digits and "-", ".", "_", "~" pass unchanged, a blank
// becomes "+", and every other byte, 0x80 to 0xFF included, becomes "%"
// followed by its two hex digits in lower case. Holds nothing between calls.
// Not thread-safe.

namespace Quillmere::Filter {

class UrlEncode final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit UrlEncode(Result* next) : Filter(next) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // The lower-case hex digits of the escapes.
    static constexpr char _hex[17] = "0123456789abcdef";
};

} // namespace Quillmere::Filter
