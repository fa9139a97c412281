#pragma once

#include <cstddef>

// The prefix lengths written after an SPF mechanism's target: "/24" after an
// ip4 address, "/64" after an ip6 address, and after the domain of a or mx
// the dual form "/24", "//64" or both, "/24//64" (the first for IPv4
// clients, the second for IPv6 clients).
//
// Each is read from the text at its first '/' and says how many characters
// it took (consumed()); the caller refuses whatever follows. A length starts
// with a non-zero digit unless it is "0" itself, so "/01" reads as 0 and
// leaves "1" behind. Errors are std::runtime_error with fixed texts:
// "invalid ipv4-cidr-length" / "invalid ipv6-cidr-length" for a missing
// slash or digit, "illegal ipv4-cidr-length" above 32, "illegal
// ipv6-cidr-length" above 128, "invalid dual-cidr-length" for a dual length
// that does not start with '/'.
//
// Plain values: intentionally copyable. The text is only read while the
// constructor runs.

namespace Quillmere::Dns::Spf2::Cidr {

// "/" and 0 to 32.
class Ip4 {
public:
    // REQUIRES: `text` is NUL-terminated.
    explicit Ip4(char const* text);
    virtual ~Ip4() = default;

    int length() const { return _length; }
    // Characters taken, the '/' included.
    size_t consumed() const { return _consumed; }

private:
    int _length = 0;
    size_t _consumed = 0;
};

// "/" and 0 to 128.
class Ip6 {
public:
    // REQUIRES: `text` is NUL-terminated.
    explicit Ip6(char const* text);
    virtual ~Ip6() = default;

    int length() const { return _length; }
    size_t consumed() const { return _consumed; }

private:
    int _length = 0;
    size_t _consumed = 0;
};

// An IPv4 length, an IPv6 length after two slashes, or both in that order.
class Dual {
public:
    // REQUIRES: `text` is NUL-terminated.
    explicit Dual(char const* text);
    virtual ~Dual() = default;

    // The length for clients of `family` (4 or 6); -1 when none is written,
    // so only an exact address matches those clients.
    int length(int family) const { return family == 4 ? _ip4 : family == 6 ? _ip6 : -1; }
    size_t consumed() const { return _consumed; }

private:
    int _ip4 = -1;
    int _ip6 = -1;
    size_t _consumed = 0;
};

} // namespace Quillmere::Dns::Spf2::Cidr
