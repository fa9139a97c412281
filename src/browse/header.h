#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Header is the parsed header of one HTTP response: the status line and the
// header fields up to the empty line. It parses without copying the field
// texts (names and values are views into the header bytes) and answers what
// the connection and the downloads ask: status code, protocol version, a
// field's value, keep-alive, chunked transfer coding and content length.
//
// Grammar, checked in this order (blank and tab are white space):
//   "HTTP/" digits "." digits white-space digits white-space reason LF
//   then fields: name ":" white-space value CR LF, until CR LF.
// A field's name runs to its colon and is not trimmed; its value begins at
// the first character that is neither blank nor tab (so an empty value stays
// empty) and ends before CR LF, trailing blanks included. The content length
// must be decimal digits (surrounding white space allowed) within 64 bits,
// and agree among all content-length fields. Every failure throws
// std::runtime_error with one of: "Unrecognized HTTP header", "number
// missing", "whitespace missing", "newline missing", "empty line after header
// is missing", "colon is missing", "end-of-line at http header missing",
// "invalid content-length".
//
// Ownership: a header made with `copy` owns a copy of its bytes (up to and
// including the empty line); otherwise the caller's bytes must outlive it and
// must not change. Copies of a header always own their bytes; the views of a
// copy point into its own bytes. The parser never writes into the input.
//
// Thread safety: immutable after construction; may be read from several
// threads.

namespace Quillmere::Browse {

// One header field: views of its name and value in the header bytes.
class Line {
public:
    // Parses the field at the front of `size` bytes, up to its CR LF.
    // Throws "colon is missing" when the line has no colon before its end,
    // "end-of-line at http header missing" when the value has no CR LF.
    Line(char const* data, size_t size);
    virtual ~Line() = default;

    std::string_view name() const { return _name; }
    std::string_view value() const { return _value; }

    // Bytes from the field's start past its CR LF.
    size_t size() const { return static_cast<size_t>(_value.data() + _value.size() + 2 - _name.data()); }

    // Whether the name equals `name`, ignoring case.
    bool equals(char const* name) const;
    bool equals(std::string_view name) const;

private:
    friend class Header;
    std::string_view _name;
    std::string_view _value;
};

class Header {
public:
    // Parses `size` bytes that begin with a status line. With `copy` the
    // header keeps its own copy of the bytes up to the first CR LF CR LF
    // (all of them when there is none). `secure` is carried for readers: the
    // response came over a verified TLS connection.
    Header(char const* data, size_t size, bool secure, bool copy);

    Header(Header const& other);
    Header& operator=(Header const& other);
    Header(Header&& other) noexcept = default;
    Header& operator=(Header&& other) noexcept = default;
    virtual ~Header() = default;

    // The value of the first field of that name (ignoring case); a view with
    // a null data() when there is none, so that an empty value and no value
    // differ.
    std::string_view get(char const* name) const;

    // The value of the next later field with the same name as the field whose
    // value `value` is (as get or next returned it); null data() when none.
    std::string_view next(std::string_view value) const;

    // The first field of that name, or null.
    Line const* find(char const* name) const;

    // Whether the connection stays open after this response: a "connection"
    // list with "close" says no, with "keep-alive" yes; otherwise yes from
    // HTTP/1.1 on.
    bool keepAlive() const;

    // The transfer codings of all "transfer-encoding" fields, in order.
    std::vector<std::string_view> codings() const;

    // Whether the body is chunked: the last transfer coding is "chunked".
    bool chunked() const;

    // The content length, 0 without a "content-length" field.
    uint64_t contentLength() const { return _contentLength; }

    size_t code() const { return _code; }
    size_t major() const { return _major; }
    size_t minor() const { return _minor; }
    bool secure() const { return _secure; }

    // The offset of the final empty line: the header's length without its
    // last CR LF.
    size_t size() const { return _size; }

    // The header bytes (size() + 2 of them belong to the header).
    char const* data() const { return _data; }

    std::vector<Line> const& lines() const { return _lines; }

private:
    void parse(size_t size);
    // The lines of `other` moved onto this header's bytes.
    void rebase(Header const& other);

    char const* _data;
    std::unique_ptr<char[]> _owned;
    size_t _size = 0;
    bool _secure;
    size_t _major = 0;
    size_t _minor = 0;
    size_t _code = 0;
    uint64_t _contentLength = 0;
    std::vector<Line> _lines;
};

// The size line of a chunk in a chunked body: hexadecimal digits, then
// optional white space and chunk extensions after ";" (ignored).
class ChunkSize {
public:
    // Reads `length` bytes (without CR LF). Throws std::runtime_error
    // "invalid chunk size" for no digits, other characters, or a size beyond
    // 64 bits.
    ChunkSize(char const* line, size_t length);
    virtual ~ChunkSize() = default;

    uint64_t value() const { return _value; }

private:
    uint64_t _value = 0;
};

} // namespace Quillmere::Browse
