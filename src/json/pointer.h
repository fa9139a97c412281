#pragma once

#include "json/value.h"

#include <cstddef>
#include <string>
#include <vector>

// A JSON Pointer (RFC 6901): a path of reference tokens, each written after
// a '/', with "~1" for '/' and "~0" for '~' inside a token. The empty text
// points at the whole value; "/" at the member with the empty name.
//
// A token reads as an array index only in its RFC form: "0", or decimal
// digits without a leading zero, up to the int range of the arrays ("01",
// "-1", "+1", "1.0" and the empty token are no index, and a long number
// never wraps around). The token "-" stands for the place after an array's
// last element: it addresses no element, only where one is added. A token
// holding a NUL byte names no object member (member names are texts that
// end at a NUL).
//
// Reading a pointer (apply, match) never changes the value read. The
// editing operations on values are Value's (value.h) and Patch's
// (patch.h).
//
// Thread safety: a pointer is immutable once made; several threads may
// read one. Intentionally copyable.

namespace Quillmere::JSON {

class Pointer {
public:
    // One reference token.
    class Part {
    public:
        // The text of one part, its leading '/' included. Throws
        // std::runtime_error "Invalid JSON pointer" when the text does not
        // begin with '/', or holds a '~' that is not followed by '0' or '1'.
        // REQUIRES: text holds size bytes.
        Part(char const* text, size_t size);
        virtual ~Part() = default;
        Part(Part const&) = default;
        Part(Part&&) noexcept = default;
        Part& operator=(Part const&) = default;
        Part& operator=(Part&&) noexcept = default;

        // The decoded token.
        std::string const& token() const { return _token; }

        // The token as an array index, or -1 when it is none.
        int index() const;

        // Whether the token is "-", the place after the last element.
        bool end() const { return _token.size() == 1 && _token[0] == '-'; }

        // Whether the token can be a member name (it holds no NUL byte).
        bool named() const;

        // In an object, the member the token names (shared); in an array,
        // the element at index(); null otherwise or when there is none.
        Value apply(Value const& value) const;

        // Whether apply() finds something (a member holding null included).
        bool match(Value const& value) const;

    private:
        std::string _token;
    };

    // Points at the whole value.
    Pointer() = default;

    // Reads a pointer text of `size` bytes. Throws std::runtime_error
    // "Invalid JSON pointer" when a non-empty text does not begin with '/'
    // or holds an invalid escape. REQUIRES: text holds size bytes.
    Pointer(char const* text, size_t size);
    explicit Pointer(std::string const& text) : Pointer(text.data(), text.size()) {}
    // A null text is the empty pointer.
    explicit Pointer(char const* text);

    virtual ~Pointer() = default;
    Pointer(Pointer const&) = default;
    Pointer(Pointer&&) noexcept = default;
    Pointer& operator=(Pointer const&) = default;
    Pointer& operator=(Pointer&&) noexcept = default;

    // The tokens in path order; none for the whole value.
    std::vector<Part> const& parts() const { return _parts; }
    bool empty() const { return _parts.empty(); }

    // The pointer written out again, with its escapes.
    std::string text() const;

    // Whether both have the same tokens.
    bool operator==(Pointer const& other) const;

    // Whether `other` begins with every token of this pointer and has
    // more: the location it addresses lies inside the one this addresses.
    bool properPrefixOf(Pointer const& other) const;

    // The value at the pointer, shared: `value` itself for the empty
    // pointer or a null value, null when the path breaks.
    Value apply(Value const& value) const;

    // Whether the whole path exists in `value` (it may end at a member that
    // holds null, but not go on below one).
    bool match(Value const& value) const;

private:
    std::vector<Part> _parts;
};

} // namespace Quillmere::JSON
