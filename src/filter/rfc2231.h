#pragma once

#include "filter/hexencode.h"

// The percent-escaping of RFC 2231 extended parameter values: HexEncode with
// the characters that may not stand bare in such a value (blank, "*", "'",
// "%", the parentheses, the angle brackets, "@", ",", ";", ":", "\", the
// double quote, "/", the square brackets, "?" and "=") escaped as well, and
// with upper-case hex digits, as RFC 2231 (through RFC 2045's hex-octet)
// writes them. Not thread-safe.

namespace Quillmere::Filter {

class Rfc2231 final : public HexEncode {
public:
    // The bytes escaped beside the non-printable ones.
    static constexpr char const* Unsafe = " *'%()<>@,;:\\\"/[]?=";

    // REQUIRES: next is not null and outlives this stage.
    explicit Rfc2231(Result* next) : HexEncode(next, Unsafe, Digits) {}

    // The upper-case hex digits of the escapes.
    static constexpr char Digits[17] = "0123456789ABCDEF";
};

} // namespace Quillmere::Filter
