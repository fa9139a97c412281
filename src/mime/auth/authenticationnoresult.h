#pragma once

#include <cstddef>

// The "no result" form of an Authentication-Results field (RFC 8601): white
// space and comments, ";", white space and comments and the word "none" in
// lower case, where the field would otherwise list its results. "none" at
// the start of a longer keyword ("nonesuch=pass"), or followed by "=" or "/"
// after white space and comments ("none=pass", "none/2=fail"), is a method,
// not this form.
//
// Parses when made and keeps only the outcome; it never throws and never
// reads past its range. A value: intentionally copyable.

namespace Quillmere::Mime {

class AuthenticationNoResult {
public:
    // Looks for the form at the start of `size` bytes at `data`.
    AuthenticationNoResult(char const* data, size_t size);

    AuthenticationNoResult(AuthenticationNoResult const&) = default;
    AuthenticationNoResult& operator=(AuthenticationNoResult const&) = default;
    virtual ~AuthenticationNoResult() = default;

    // True when the form was found.
    bool none() const { return _none; }

    // The bytes up to the end of "none"; 0 when the form was not found.
    size_t consumed() const { return _consumed; }

private:
    bool _none = false;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
