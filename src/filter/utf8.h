#pragma once

#include <cstddef>
#include <string>

// Text that is written where UTF-8 is declared (an encoded word, an RFC 2231
// value, a header field of a message, an HTML page) must be UTF-8. Text from
// outside may hold anything: a Latin-1 byte, a cut character, an overlong
// form. The repair here is the one rule of the whole system (the Charset
// stage from UTF-8 and the HTML document use it too), the practice the
// Unicode standard recommends and Python's decoder follows: each maximal
// subpart of an ill-formed sequence becomes one U+FFFD. A maximal subpart is
// the longest start of a well-formed sequence that the bytes hold ("E2 82"
// before "(", or at the end of the text), or else the single byte that
// starts none ("E0" before "80", whose "80" is then a subpart of its own).
// Everything else stays as it is, so text that is UTF-8 comes out byte for
// byte the same.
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

    // The length of the maximal subpart at the start of the `size` bytes at
    // `data` when they begin with no well-formed sequence (see above): 1 to
    // 3 bytes, which one U+FFFD replaces. REQUIRES: size is at least 1 and
    // sequence(data, size) is 0.
    static size_t subpart(char const* data, size_t size);

    // True when the `size` bytes at `data` are well-formed UTF-8 (the empty
    // text is).
    static bool wellFormed(char const* data, size_t size);

    // The bytes with each maximal subpart of an ill-formed sequence
    // replaced by U+FFFD (see above). REQUIRES: data is not null unless
    // size is 0.
    static std::string repaired(char const* data, size_t size);
};

} // namespace Quillmere::Filter
