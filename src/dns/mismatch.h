#pragma once

#include <cstdint>

// Thrown by a record constructor when the record is not of the asked type or
// its data cannot be read; the record lists catch it and leave the record
// out. Not a std::exception. Intentionally copyable.

namespace Quillmere::Dns {

class Mismatch {
public:
    Mismatch(uint16_t expected, uint16_t actual) : _expected(expected), _actual(actual) {}
    virtual ~Mismatch() = default;

    // The type asked for, and the type found (both the record's own type when
    // its data is unreadable).
    uint16_t expected() const { return _expected; }
    uint16_t actual() const { return _actual; }

private:
    uint16_t _expected;
    uint16_t _actual;
};

} // namespace Quillmere::Dns
