#pragma once

#include <cstddef>
#include <cstdint>

// The instance prefix of an ARC-Authentication-Results value (RFC 8617):
// the tag "i", "=", the instance number and ";", with white space and
// comments around each piece, as in "i=1; example.org; spf=pass".
//
// Parses when made and keeps the number and the bytes taken; it never reads
// past its range. A value: intentionally copyable.

namespace Quillmere::Mime {

class ArcAuthenticationInstance {
public:
    // Reads the prefix at the start of `length` bytes at `text`. The number
    // is the leading digits of the keyword after "=" (std::stoi: "1x"
    // reads as 1). Throws std::runtime_error "Arc-Authentication-Results
    // header does not start with i" (another keyword, "I" included),
    // "missing =" and "missing ;", the errors of AuthenticationKeyword,
    // std::invalid_argument "stoi" for a keyword without a leading digit
    // and std::out_of_range "stoi" for a number beyond 32 bits.
    ArcAuthenticationInstance(char const* text, size_t length);

    // A prefix of `instance` that was read from no text (consumed() is 0),
    // for a set that is being made.
    explicit ArcAuthenticationInstance(int32_t instance) : _instance(instance) {}

    ArcAuthenticationInstance(ArcAuthenticationInstance const&) = default;
    ArcAuthenticationInstance& operator=(ArcAuthenticationInstance const&) = default;
    virtual ~ArcAuthenticationInstance() = default;

    // The bytes of the prefix, up to and including its ";".
    size_t consumed() const { return _consumed; }

    // The instance number.
    int32_t instance() const { return _instance; }

private:
    size_t _consumed = 0;
    int32_t _instance = 0;
};

} // namespace Quillmere::Mime
