#pragma once

#include <cstddef>
#include <string>

// A domain name as the DKIM d= tag and the Authentication-Results grammar
// write it: the run of ASCII letters, digits, "-" and "." at the start of a
// range, which must hold at least one dot and may neither begin nor end
// with one. No white space, comments or domain literals.
//
// Parses when made and owns its value; it never reads past its range. A
// value: intentionally copyable.

namespace Quillmere::Mime {

class AuthenticationDomainPart {
public:
    // Reads the domain at the start of `length` bytes at `text`. Throws
    // std::runtime_error "invalid domain part" for a run without a dot or
    // with a dot at either end (an empty run included).
    AuthenticationDomainPart(char const* text, size_t length);

    AuthenticationDomainPart(AuthenticationDomainPart const&) = default;
    AuthenticationDomainPart& operator=(AuthenticationDomainPart const&) = default;
    virtual ~AuthenticationDomainPart() = default;

    // The domain as written.
    std::string const& value() const { return _value; }

    // The bytes taken.
    size_t consumed() const { return _value.size(); }

private:
    std::string _value;
};

} // namespace Quillmere::Mime
