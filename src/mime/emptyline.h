#pragma once

#include <cstddef>
#include <stdexcept>

// Raised by the field parser where a header block ends: at an empty line
// (a lone LF, or CR LF) or at the end of the text. It says how many bytes
// the empty line takes, so that the header parser can start the body after
// it.
//
// Points into the parsed text (not owned). Copyable, as exceptions are.

namespace Quillmere::Mime {

class EmptyLine : public std::runtime_error {
public:
    // An empty line of `length` bytes found at `text` (length 0: no text
    // was left).
    EmptyLine(char const* text, size_t length) : std::runtime_error("Empty line"), _text(text), _length(length) {}

    // Where the empty line was found.
    char const* text() const { return _text; }

    // The bytes it takes, its LF included; 0 at the end of the text.
    size_t length() const { return _length; }

private:
    char const* _text;
    size_t _length;
};

} // namespace Quillmere::Mime
