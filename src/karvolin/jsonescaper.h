#pragma once

#include "karvolin/escaper.h"

// The "json" escaper: the inside of a JSON string literal and back.
//
// Encoding escapes the quote, the backslash and every control byte (the five
// short forms, otherwise \u00XX); other bytes, UTF-8 included, are copied.
// Decoding reads the short escapes, \uXXXX (surrogate pairs joined, written as
// UTF-8) and \xXX (a byte); it stops at the first NUL byte and, at an escape
// it cannot read, keeps only what was decoded before it.

namespace Karvolin::Internal {

class JsonEscaper : public Escaper {
public:
    explicit JsonEscaper(char const* name) : Escaper(name) {}
    ~JsonEscaper() override = default;

    std::string& encode(std::string& text) const override;
    std::string& decode(std::string& text) const override;
};

} // namespace Karvolin::Internal
