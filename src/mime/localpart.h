#pragma once

#include <cstddef>
#include <string>

// The local part of an e-mail address (before the "@"): dot-separated
// atoms and quoted strings, with white space and comments around the atoms.
// The value is kept as written, unquoted: quoted strings lose their quotes
// and escapes, comments and folding white space vanish, dots stay. RFC 2047
// encoded words are not decoded here (they are not allowed inside an
// address), so "=?utf-8?q?x?=" is just an atom.
//
// Parses when made and owns its value. A value: intentionally copyable;
// immutable after construction.

namespace Quillmere::Mime {

class LocalPart {
public:
    // Parses the local part at the start of `size` bytes at `data`. Throws
    // std::runtime_error "empty local part" (nothing usable), "invalid local
    // part" (a byte that starts no atom, quoted string or white space; or a
    // control character inside a quoted string), and the errors of an
    // unfinished comment or quoted string.
    LocalPart(char const* data, size_t size);

    LocalPart(LocalPart const&) = default;
    LocalPart& operator=(LocalPart const&) = default;
    virtual ~LocalPart() = default;

    // The local part, unquoted; UTF-8 when it was written so.
    std::string const& value() const { return _value; }

    // The bytes taken, white space and comments around the last atom
    // included.
    size_t consumed() const { return _consumed; }

    // True when raw bytes of 0x80 or above were taken (in an atom or a
    // quoted string): such a local part can only travel where UTF-8 header
    // text is allowed.
    bool eightbit() const { return _eightbit; }

private:
    std::string _value;
    size_t _consumed = 0;
    bool _eightbit = false;
};

} // namespace Quillmere::Mime
