#pragma once

#include "json/value.h"

#include <cstddef>
#include <string>

// A JSON value parsed from text.
//
// The parsed libfastjson object is held by the Value inside; handing the
// value out shares it. Intentionally copyable (copies share the value).

namespace Quillmere::JSON {

class Parsed {
public:
    // Parses the `size` bytes at `text`; they need no NUL, and a size of 0 is
    // the empty text. An empty text, blanks only or a text that ends inside a
    // value it has begun give JSON null. Throws std::runtime_error with
    // "extraneous characters at offset " and the offset where reading stopped
    // (a syntax error, or data after the value), with the parser's
    // description of another error, or for a text beyond the parser's int
    // range.
    Parsed(char const* text, size_t size);

    // Selects the strict form of the constructor below.
    struct Strict {};
    static constexpr Strict strict{};

    // The same, except that a text ending inside a value it has begun
    // (such as "[1,2" or "{\"a\":") throws std::runtime_error
    // "unexpected end of JSON text at offset " and the text's size, instead
    // of giving null: for input whose truncation must not pass as a value.
    // An empty text, or blanks only, still gives null.
    Parsed(char const* text, size_t size, Strict);

    // The same for a NUL-terminated text (null gives JSON null).
    explicit Parsed(char const* text);

    // The same for the bytes of `text`.
    explicit Parsed(std::string const& text) : Parsed(text.data(), text.size()) {}

    virtual ~Parsed() = default;

    // The parsed value.
    Value const& value() const { return _value; }
    operator Value const&() const { return _value; }

private:
    Value _value;
};

} // namespace Quillmere::JSON
