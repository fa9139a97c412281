#pragma once

#include <cstddef>

// An RFC 5322 comment at the start of a range of header text: "(" up to the
// matching ")", with nested comments, and a backslash taking the byte after
// it whatever it is.
//
// Parses when made and keeps only the count; it never reads past the range
// and needs no terminating NUL. A value: intentionally copyable.

namespace Quillmere::Mime {

class Comment {
public:
    // Takes the comment at the start of `size` bytes at `data`; takes
    // nothing when the range does not begin with "(". Throws
    // std::runtime_error "unfinished comment" when the range ends inside the
    // comment, and "invalid comment (escaped character missing after
    // backslash)" when it ends right after a backslash.
    Comment(char const* data, size_t size);

    // The checking form: sets `consumed` to the bytes the constructor takes
    // and returns null, or returns the text of the error it throws (and
    // leaves `consumed` alone). Never throws.
    static char const* read(char const* data, size_t size, size_t& consumed) noexcept;

    Comment(Comment const&) = default;
    Comment& operator=(Comment const&) = default;
    virtual ~Comment() = default;

    // The bytes taken, both parentheses included.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
