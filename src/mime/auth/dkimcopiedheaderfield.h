#pragma once

#include <cstddef>
#include <string>

// One entry of a z= tag (RFC 6376 section 3.5): a header field name, ":"
// and the field's value in DKIM quoted-printable text, with white space
// allowed around the colon. The entry is kept as the name, ":" and the
// decoded value ("Subject:a b" for "Subject:a=20b").
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimCopiedHeaderField {
public:
    // Reads the entry at the start of `length` bytes at `text` (white space
    // before it included) into `out` (replacing its content). Throws the
    // errors of DkimFieldname, std::runtime_error "missing :" when no colon
    // follows the name, and the errors of the quoted-printable reader.
    DkimCopiedHeaderField(std::string& out, char const* text, size_t length);

    DkimCopiedHeaderField(DkimCopiedHeaderField const&) = delete;
    DkimCopiedHeaderField& operator=(DkimCopiedHeaderField const&) = delete;
    virtual ~DkimCopiedHeaderField() = default;

    // The bytes taken, white space after the value included.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
