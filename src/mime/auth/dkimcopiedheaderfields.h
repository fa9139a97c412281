#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The list of a z= tag (RFC 6376 section 3.5): entries (see
// DkimCopiedHeaderField) separated by "|", with white space around the
// separators. The list ends before the first place where no "|" follows.
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's list).

namespace Quillmere::Mime {

class DkimCopiedHeaderFields {
public:
    // Reads the list at the start of `length` bytes at `text` and appends
    // its entries to `out` as they are read, so that the entries before a
    // failure stay there. Throws the errors of DkimCopiedHeaderField, for
    // the first entry and for an entry after a "|".
    DkimCopiedHeaderFields(std::vector<std::string>& out, char const* text, size_t length);

    DkimCopiedHeaderFields(DkimCopiedHeaderFields const&) = delete;
    DkimCopiedHeaderFields& operator=(DkimCopiedHeaderFields const&) = delete;
    virtual ~DkimCopiedHeaderFields() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
