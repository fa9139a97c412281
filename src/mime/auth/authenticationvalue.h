#pragma once

#include <cstddef>
#include <string>

// A value of the Authentication-Results grammar (RFC 8601, the "value" of
// RFC 2045): a quoted string, whose unquoted content is the value (it may be
// empty), or else a run of token bytes: anything but white space, control
// characters and the specials ( ) < > [ ] : ; @ \ " / ? = and the blank. A
// comma and bytes of 0x80 and above are token bytes.
//
// Parses when made and keeps only the count; the value goes into a string
// of the caller's. It never reads past its range. A value: intentionally
// copyable.

namespace Quillmere::Mime {

class AuthenticationValue {
public:
    // Reads the value at the start of `size` bytes at `data` into `out`
    // (replacing its content). Throws std::runtime_error "Value requires at
    // least one valid character" for an empty token, and the errors of
    // QuotedString for an unfinished quoted string; `out` is unchanged then.
    AuthenticationValue(std::string& out, char const* data, size_t size);

    AuthenticationValue(AuthenticationValue const&) = default;
    AuthenticationValue& operator=(AuthenticationValue const&) = default;
    virtual ~AuthenticationValue() = default;

    // The bytes taken (both quotes of a quoted string included).
    size_t consumed() const { return _consumed; }

    // Whether `c` may stand in a token.
    static bool token(char c);

    // Whether `text` is a non-empty run of token bytes, which reads back as
    // itself without quotes.
    static bool bare(std::string const& text);

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
