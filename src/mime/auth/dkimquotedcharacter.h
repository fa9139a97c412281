#pragma once

#include <cstddef>
#include <string>

// One byte of DKIM quoted-printable text (RFC 6376 section 2.11) written as
// "=" and two hexadecimal digits; this class reads what follows the "=".
// Each digit may follow white space (a fold can fall anywhere in a tag
// value). Upper- and lower-case digits are both taken.
//
// The same file offers the reader of a whole quoted-printable text, as the
// arguments of q= methods and the values of z= entries are written.
//
// Parses when made; it never reads past its range. A value: intentionally
// copyable.

namespace Quillmere::Mime {

class DkimQuotedCharacter {
public:
    // Reads the two digits at the start of `length` bytes at `text` (the
    // text after the "="). Throws std::runtime_error "string too short for
    // quoted chars" when the range ends before the second digit and
    // "invalid hex character" for a byte that is no hexadecimal digit.
    DkimQuotedCharacter(char const* text, size_t length);

    DkimQuotedCharacter(DkimQuotedCharacter const&) = default;
    DkimQuotedCharacter& operator=(DkimQuotedCharacter const&) = default;
    virtual ~DkimQuotedCharacter() = default;

    // The byte the two digits stand for.
    char value() const { return _value; }

    // The bytes taken after the "=", white space before the digits included.
    size_t consumed() const { return _consumed; }

    // Reads quoted-printable text at the start of `length` bytes at `text`
    // and appends it, decoded, to `out`: white space is skipped, "=" starts
    // a quoted byte, the plain bytes ("!" to ":", "<", ">" to "~") stand for
    // themselves, and "|" or any other byte ends the text unread. Returns
    // the bytes taken. Throws the errors of a quoted byte.
    static size_t text(std::string& out, char const* text, size_t length);

    // Appends `size` bytes at `data` to `out` in the form text() reads back:
    // plain bytes other than those in `quoted` as they are, every other byte
    // as "=" and two upper-case hexadecimal digits.
    static void write(std::string& out, char const* data, size_t size, char const* quoted);

private:
    char _value = 0;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
