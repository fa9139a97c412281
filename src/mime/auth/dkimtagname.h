#pragma once

#include <cstddef>
#include <string>

// The name of one tag of a DKIM tag list (RFC 6376 section 3.2): a letter
// followed by letters, digits and "_". Every such name is read, known or
// not: a signature keeps the tags it does not know and ignores them, as RFC
// 6376 asks, so that a field written by a newer signer still verifies.
//
// Parses when made; it never reads past its range and needs no terminating
// NUL. Not copyable (it writes into the caller's string).

namespace Quillmere::Mime {

class DkimTagName {
public:
    // Reads the name at the start of `length` bytes at `text` into `name`
    // (replacing its content). A range that does not begin with a letter
    // gives an empty name and consumes nothing; the caller then fails on
    // the missing "=".
    DkimTagName(std::string& name, char const* text, size_t length);

    DkimTagName(DkimTagName const&) = delete;
    DkimTagName& operator=(DkimTagName const&) = delete;
    virtual ~DkimTagName() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
