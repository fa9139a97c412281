#pragma once

#include <cstddef>

// The white space at the start of a range of header text: every isspace
// byte (blank, tab, LF, VT, FF, CR, so folds included) and, when asked for,
// the comments between them.
//
// Parses when made and keeps only the count; it never reads past the range
// and needs no terminating NUL. A value: intentionally copyable.

namespace Quillmere::Mime {

class Whitespace {
public:
    // Takes the white space (and with `comments` the comments) at the start
    // of `size` bytes at `data`. Throws the errors of Comment for a comment
    // that is malformed.
    Whitespace(char const* data, size_t size, bool comments);

    // The checking form: sets `consumed` to the bytes the constructor takes
    // and returns null, or returns the text of the error it throws (and
    // leaves `consumed` alone). Never throws.
    static char const* read(char const* data, size_t size, bool comments, size_t& consumed) noexcept;

    Whitespace(Whitespace const&) = default;
    Whitespace& operator=(Whitespace const&) = default;
    virtual ~Whitespace() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
