#pragma once

#include <cstddef>
#include <string>

// Text that is written where UTF-8 is declared (an encoded word, an RFC 2231
// value, a header field of a message) must be UTF-8. Text from outside may
// hold anything: a Latin-1 byte, a cut character, an overlong form. The
// repair here is the one the readers of encoded words already make (the
// Charset stage from UTF-8 to UTF-8): every byte that begins no well-formed
// UTF-8 sequence becomes U+FFFD, a character cut off by the end of the text
// becomes one U+FFFD, and everything else stays as it is, so that text that
// is UTF-8 comes out byte for byte the same.
//
// Well-formed means RFC 3629: no overlong forms, no surrogates, nothing
// beyond U+10FFFF. Stateless; any thread may use it.

namespace Quillmere::Filter {

class Utf8 {
public:
    // The length of the well-formed UTF-8 sequence at the start of the
    // `size` bytes at `data` (1 for an ASCII byte), or 0 when they begin
    // with none. REQUIRES: size is at least 1.
    static size_t sequence(char const* data, size_t size);

    // True when the `size` bytes at `data` are well-formed UTF-8 (the empty
    // text is).
    static bool wellFormed(char const* data, size_t size);

    // The bytes with every byte that begins no well-formed sequence
    // replaced by U+FFFD (see above). REQUIRES: data is not null unless
    // size is 0.
    static std::string repaired(char const* data, size_t size);
};

} // namespace Quillmere::Filter
