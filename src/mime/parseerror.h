#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Raised by a parser of header or body text that met input it cannot use;
// it says how far the caller must skip, counted from the start of the text
// that the parser was given, to get past the bad input (for a header line:
// past its line end, or to the end of the text).
//
// Copyable, as exceptions are.

namespace Quillmere::Mime {

class ParseError : public std::runtime_error {
public:
    ParseError(std::string const& message, size_t position) : std::runtime_error(message), _position(position) {}

    // The bytes to skip.
    size_t position() const { return _position; }

private:
    size_t _position;
};

} // namespace Quillmere::Mime
