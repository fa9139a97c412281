#pragma once

#include "json/tokenizer.h"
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
    // range. Nesting deeper than Tokenizer::maximumDepth throws "JSON text
    // nested too deeply at offset " and the offset of the first value too
    // deep.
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

    // The most a text may cost the parser: JSON values and member
    // comparisons, measured as Tokenizer::cost() measures them.
    using Bound = Tokenizer::Cost;

    // The strict form for texts whose cost must stay bounded (a request from
    // outside): a text beyond `bound` throws std::runtime_error "JSON text
    // holds more than " and the bound and " values", or "JSON text holds
    // objects of too many members: more than " and the bound and " member
    // comparisons", after one pass over its bytes and before any is parsed.
    Parsed(char const* text, size_t size, Strict, Bound bound);

    // The bound of every JSON text a request brings or loads (its body, the
    // blocks it imports). Parsed and turned into data a value takes a few
    // hundred bytes, so a text at the bound takes a few hundred MB; an
    // object may hold some 20,000 members.
    static constexpr Bound requestBound{1000000, 200000000};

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
