#pragma once

#include <cstddef>
#include <string>

// A keyword of the Authentication-Results grammar (RFC 8601: a method, a
// result word, a property type or name): the run of ASCII letters, digits
// and "-" at the start of a range. It may begin with "-" but not end with
// one. No white space or comments are taken.
//
// Parses when made and keeps only the count; the keyword goes into a string
// of the caller's. It never reads past its range. A value: intentionally
// copyable.

namespace Quillmere::Mime {

class AuthenticationKeyword {
public:
    // Reads the keyword at the start of `size` bytes at `data` into `out`
    // (replacing its content). Throws std::runtime_error "Keyword may not be
    // empty" for an empty run and "Keyword may not end in '-'"; `out` is
    // unchanged then.
    AuthenticationKeyword(std::string& out, char const* data, size_t size);

    AuthenticationKeyword(AuthenticationKeyword const&) = default;
    AuthenticationKeyword& operator=(AuthenticationKeyword const&) = default;
    virtual ~AuthenticationKeyword() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
