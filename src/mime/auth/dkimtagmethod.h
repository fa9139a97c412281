#pragma once

#include <cstddef>
#include <string>

// One query method of a q= tag (RFC 6376 section 3.5): a hyphenated word,
// and when "/" follows it directly, the method's arguments in DKIM
// quoted-printable text ("dns/txt"). The method is kept as the word, "/"
// and the decoded arguments. Since arguments may hold ":", a ":" after
// arguments belongs to them ("dns/txt:x" is one method).
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimTagMethod {
public:
    // Reads the method at the start of `length` bytes at `text` into `out`
    // (replacing its content). Throws the errors of DkimHypenatedWord and of
    // the quoted-printable reader (DkimQuotedCharacter).
    DkimTagMethod(std::string& out, char const* text, size_t length);

    DkimTagMethod(DkimTagMethod const&) = delete;
    DkimTagMethod& operator=(DkimTagMethod const&) = delete;
    virtual ~DkimTagMethod() = default;

    // The bytes taken, white space after the arguments included.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
