#pragma once

#include <cstddef>
#include <cstdint>

// An IP version and a prefix length, as written after the slash of a range.
// A plain value: intentionally copyable.

namespace Quillmere::Dns {

class IpMask {
public:
    // A prefix length from `length` bytes of text (not NUL-terminated): no
    // text means the full length (32 for version 4, else 128); otherwise
    // decimal digits only, at most the full length. Anything else (a sign,
    // other characters, an overflowing or too long prefix) throws
    // std::runtime_error "invalid prefix length": a bad prefix must never
    // widen a range to every address.
    IpMask(unsigned char version, char const* text, size_t length);
    virtual ~IpMask() = default;

    unsigned char version() const { return _version; }
    unsigned char bits() const { return _bits; }

private:
    uint8_t _version;
    uint8_t _bits = 0;
};

} // namespace Quillmere::Dns
