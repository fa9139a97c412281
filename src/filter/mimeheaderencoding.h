#pragma once

// The context of header text that is written as RFC 2047 encoded words,
// which decides which characters may stand bare:
// - Unstructured (0): unstructured field text such as a subject. No extra
//   specials; inside an encoded word "_", "?" and "=" are escaped.
// - Comment (1): the text of a comment. The parentheses and the double
//   quote are specials too and are escaped inside an encoded word as well.
// - Phrase (2): a display name. The specials of RFC 5322 ("(", ")", "<",
//   ">", "[", "]", ":", ";", "@", "\", ",", ".", the double quote) force
//   encoding, and inside an encoded word only letters, digits and "!", "*",
//   "+", "/" stand bare, as RFC 2047 allows in a phrase.
//
// A plain value: intentionally copyable; the tables are constant and may be
// read from any thread.

namespace Quillmere::Filter {

class MimeHeaderEncoding {
public:
    static constexpr int Unstructured = 0;
    static constexpr int Comment = 1;
    static constexpr int Phrase = 2;

    // REQUIRES: mode is 0, 1 or 2 (another mode is taken as 0).
    explicit MimeHeaderEncoding(int mode = Unstructured) : mode(mode) {}

    // The NUL-terminated characters that keep a word from being written
    // bare, beside the bytes that are not printable ASCII.
    char const* specials() const;

    // True when the printable ASCII byte `c` must be escaped inside an
    // encoded word.
    bool escaped(char c) const;

    int mode;
};

} // namespace Quillmere::Filter
