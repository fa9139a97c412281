#pragma once

#include <cstddef>

// An RFC 5322 atom at the start of a range of header text: a run of bytes
// that are neither controls (below 0x20, 0x7F) nor one of blank, tab,
// "(", ")", "<", ">", "[", "]", ":", ";", "@", "\", ",", "." and the
// double quote. Bytes of 0x80 and above are atom characters. When asked
// for, the white space and comments before and after the atom are taken
// with it.
//
// Parses when made; it points into the caller's bytes, which must outlive
// it. It never reads past the range and needs no terminating NUL. An empty
// atom is no error: callers test size(). A value: intentionally copyable.

namespace Quillmere::Mime {

class Atom {
public:
    // Takes the atom at the start of `size` bytes at `data`, with `cfws`
    // also the white space and comments around it. Throws the errors of
    // Comment for a malformed comment.
    Atom(char const* data, size_t size, bool cfws);

    Atom(Atom const&) = default;
    Atom& operator=(Atom const&) = default;
    virtual ~Atom() = default;

    // The start of the range.
    char const* text() const { return _text; }

    // The bytes taken, white space and comments included.
    size_t consumed() const { return _consumed; }

    // The white space and comments taken before and after the atom.
    size_t leading() const { return _leading; }
    size_t trailing() const { return _trailing; }

    // The atom itself.
    char const* data() const { return _text + _leading; }
    size_t size() const { return _consumed - _leading - _trailing; }

    // False when the atom holds a byte of 0x80 or above.
    bool ascii() const { return _ascii; }

private:
    char const* _text;
    size_t _consumed = 0;
    size_t _leading = 0;
    size_t _trailing = 0;
    bool _ascii = true;
};

} // namespace Quillmere::Mime
