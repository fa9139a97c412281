#pragma once

#include <cstddef>
#include <string>

// The domain of an e-mail address (after the "@"): a dot-atom such as
// example.org (UTF-8 labels allowed), or a domain literal in square
// brackets holding an IPv4 address or "IPv6:" and an IPv6 address. White
// space and comments before and after it are taken; dots must touch the
// atoms, so white space around a dot ends the domain there.
//
// Parses when made and owns its value. A value: intentionally copyable;
// immutable after construction.

namespace Quillmere::Mime {

class DomainPart {
public:
    // Parses the domain at the start of `size` bytes at `data`. Throws
    // std::runtime_error "empty domain part", "invalid domain name",
    // "unfinished domain literal", "invalid character in email address",
    // "not an ipv4 address", "not an ipv6 address, but ipv6: prefix used",
    // the errors of an unfinished comment, and Dns::GaiException for a
    // literal that is no numeric address at all.
    DomainPart(char const* data, size_t size);

    DomainPart(DomainPart const&) = default;
    DomainPart& operator=(DomainPart const&) = default;
    virtual ~DomainPart() = default;

    // The domain as written, without white space and comments; a literal
    // keeps its square brackets.
    std::string const& value() const { return _value; }

    // The bytes taken, white space and comments before and after included.
    size_t consumed() const { return _consumed; }

    // True for a domain literal.
    bool literal() const { return !_value.empty() && _value[0] == '['; }

private:
    std::string _value;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
