#pragma once

#include "filter/mimeheaderencoding.h"

#include <cstddef>
#include <string>

// One RFC 2047 encoded word made from the start of a text: "=?utf-8?q?",
// the Q-encoded bytes, "?=". Blanks and other white space become "_",
// printable ASCII that the encoding context lets stand bare is copied, and
// every other byte becomes "=" and two upper-case hex digits. The word takes
// as many bytes as fit in the characters available, but never splits a
// UTF-8 character: a character whose escapes do not all fit is left for the
// next word. The text is named UTF-8 whatever it holds.
//
// A value: intentionally copyable.

namespace Quillmere::Filter {

class EncodedMimeWord {
public:
    // An empty word (no text, nothing consumed), to be filled with fill().
    EncodedMimeWord() = default;

    // Makes the word from the start of `size` bytes at `data`, at most
    // `available` characters long. Throws std::runtime_error "available
    // space is too small for one word" when fewer than 13 characters are
    // available or not even the first character fits.
    EncodedMimeWord(char const* data, size_t size, size_t available, MimeHeaderEncoding const& encoding);

    EncodedMimeWord(EncodedMimeWord const&) = default;
    EncodedMimeWord& operator=(EncodedMimeWord const&) = default;
    virtual ~EncodedMimeWord() = default;

    // The same as the constructor, answering false (and leaving the word
    // empty) where the constructor throws.
    bool fill(char const* data, size_t size, size_t available, MimeHeaderEncoding const& encoding);

    // The finished encoded word.
    std::string const& text() const { return _text; }

    // The size of the input it was made from.
    size_t inputSize() const { return _inputSize; }

    // How many input bytes it took.
    size_t consumed() const { return _consumed; }

private:
    std::string _text;
    size_t _inputSize = 0;
    size_t _consumed = 0;
};

} // namespace Quillmere::Filter
