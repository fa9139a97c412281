#pragma once

#include <cstddef>
#include <cstdint>

// The run of decimal digits (ASCII 0 to 9) at the start of a range of
// header text and its value. Leading zeros are allowed; a sign is not a
// digit.
//
// Parses when made; it never reads past the range. A value: intentionally
// copyable.

namespace Quillmere::Mime {

class Digit {
public:
    // Takes the digits at the start of `size` bytes at `data`; with none,
    // the value is 0 and nothing is taken. Throws std::out_of_range "stoi"
    // when the value does not fit a signed 32-bit integer.
    Digit(char const* data, size_t size);

    Digit(Digit const&) = default;
    Digit& operator=(Digit const&) = default;
    virtual ~Digit() = default;

    // The decimal value of the digits.
    int32_t value() const { return _value; }

    // The number of digits.
    size_t consumed() const { return _consumed; }

private:
    int32_t _value = 0;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
