#pragma once

#include <cstddef>
#include <string>

// The base64 text of a b= or bh= tag as it stands in a field: base64
// characters (letters, digits, "+" and "/") with folding white space
// anywhere between them, then up to two "=", each of which may follow white
// space. A line break counts as white space only in a fold (followed by a
// blank or a tab); any other ends the text.
// The text is kept exactly as written, white space and folds included; the
// consumers remove the white space before they decode it.
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimBase64String {
public:
    // Reads the text at the start of `length` bytes at `text` into `out`
    // (replacing its content). Throws std::runtime_error "invalid base64
    // string" when the range does not begin with a base64 character, so an
    // empty value is refused.
    DkimBase64String(std::string& out, char const* text, size_t length);

    DkimBase64String(DkimBase64String const&) = delete;
    DkimBase64String& operator=(DkimBase64String const&) = delete;
    virtual ~DkimBase64String() = default;

    // The bytes taken, white space before the end of the value included.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
