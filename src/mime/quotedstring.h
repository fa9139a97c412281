#pragma once

#include <cstddef>
#include <string>

// An RFC 5322 quoted string at the start of a range of header text, with
// its content unquoted: a backslash takes the byte after it unchanged, CR
// and LF vanish (unfolding) and every other white-space byte becomes one
// blank.
//
// Parses when made and owns the content it keeps; it never reads past the
// range and needs no terminating NUL. A value: intentionally copyable.

namespace Quillmere::Mime {

class QuotedString {
public:
    // Takes the quoted string at the start of `size` bytes at `data`; takes
    // nothing when the range does not begin with a double quote. Throws
    // std::runtime_error "unfinished quoted string" when the range ends
    // before the closing quote, and "invalid quoted string (escaped
    // character missing after backslash)" when it ends right after a
    // backslash.
    QuotedString(char const* data, size_t size);

    // The checking form, for a caller that only steps over the string: sets
    // `consumed` to the bytes the constructor takes and returns null, or
    // returns the text of the error it throws (and leaves `consumed`
    // alone). Never throws.
    static char const* read(char const* data, size_t size, size_t& consumed) noexcept;

    QuotedString(QuotedString const&) = default;
    QuotedString& operator=(QuotedString const&) = default;
    virtual ~QuotedString() = default;

    // The unquoted content.
    std::string const& value() const { return _value; }

    // The bytes taken, both quotes included.
    size_t consumed() const { return _consumed; }

    // True when a byte of the content (or of a quoted pair) is 0x80 or above.
    bool eightbit() const { return _eightbit; }

private:
    // Reads the string; the content goes to `into` unless it is null.
    static char const* scan(char const* data, size_t size, size_t& consumed, QuotedString* into);

    std::string _value;
    size_t _consumed = 0;
    bool _eightbit = false;
};

} // namespace Quillmere::Mime
