#pragma once

#include <cstddef>
#include <string>

// One header field name in a DKIM tag value (the names of h= and of z=
// entries): one or more bytes from "!" to "~" other than ":" and ";".
// The name is kept as written; names are compared without regard to case
// by their users.
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimFieldname {
public:
    // Reads the name at the start of `length` bytes at `text` into `out`
    // (replacing its content). Throws std::runtime_error "field name
    // requires at least one character" when the range does not begin with a
    // name byte.
    DkimFieldname(std::string& out, char const* text, size_t length);

    DkimFieldname(DkimFieldname const&) = delete;
    DkimFieldname& operator=(DkimFieldname const&) = delete;
    virtual ~DkimFieldname() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
