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
// Grammar, checked in this order (blank and tab are white space; every line
// ends in LF, and a CR right before that LF belongs to the line end, so a
// line may end in CR LF or a bare LF, RFC 9112 section 2.2):
//   "HTTP/" digits "." digits white-space digits white-space reason LF
//   then fields: name ":" white-space value LF, until the empty line,
//   which must be CR LF.
// A field's name runs to its colon and is not trimmed; its value begins at
// the first character that is neither blank nor tab (so an empty value stays
// empty) and ends before the line end, trailing blanks included. The content
// length must be decimal digits (surrounding white space allowed) within 64
// bits, and agree among all content-length fields. Every failure throws
// std::runtime_error with one of: "Unrecognized HTTP header", "number
// missing", "whitespace missing", "newline missing", "empty line after
// header is missing", "colon is missing", "end-of-line at http header
// missing", "invalid content-length".
//
// Where a head ends is HeadEnd's to say (below); the connection cuts heads
// with it and a copying header keeps the bytes it counts, so a head the
// parser reads is exactly the head the connection hands over.
//
// Ownership: a header made with `copy` owns a copy of its bytes (up to and
// including the empty line); otherwise the caller's bytes must outlive it and
// must not change. Copies of a header always own their bytes; the views of a
// copy point into its own bytes. The parser never writes into the input.
//
// Thread safety: immutable after construction; may be read from several
// threads.

namespace Quillmere::Browse {

// Where a response head ends: at its first empty line, that is at the
// first LF that begins the text or follows another LF, directly or after
// one CR. Only a CR LF empty line ends a head the parser accepts; a bare LF
// one still ends the head, so that the connection hands it over at once and
// the parser refuses it ("empty line after header is missing") instead of
// the connection waiting for bytes that may never come. In a head the
// parser accepts no other empty line comes first, so the end is the same
// whatever follows the head.
//
// Reads a head in pieces as they arrive, keeping its place between them.
// Intentionally copyable. One thread at a time.
class HeadEnd {
public:
    // "The head goes on".
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Bytes that a scan resumed inside text read before must start back
    // from, so that an empty line cut by the old end is still seen.
    static constexpr size_t overlap = 2;

    // A scan from the first byte of a head; with `resumed`, from a byte at
    // least `overlap` bytes before where an earlier scan of the same head
    // stopped (without finding the end), which finds the same end as going
    // on with that scan.
    explicit HeadEnd(bool resumed = false) : _state(resumed ? State::text : State::lineStart) {}

    // Reads the next `size` bytes at `data`: the number of them that
    // belong to the head when its end is among them (the empty line
    // included), else npos (all read). A scan that found the end answers
    // npos from then on.
    size_t scan(char const* data, size_t size);

private:
    enum class State { lineStart, carriageReturn, text, done };
    State _state;
};

// One header field: views of its name and value in the header bytes.
class Line {
public:
    // Parses the field at the front of `size` bytes, up to its line end
    // (LF, or CR LF). Throws "colon is missing" when the line has no colon
    // before its end, "end-of-line at http header missing" when the bytes
    // hold no LF after the colon.
    Line(char const* data, size_t size);
    virtual ~Line() = default;

    std::string_view name() const { return _name; }
    std::string_view value() const { return _value; }

    // Bytes from the field's start past its line end.
    size_t size() const { return _size; }

    // Whether the name equals `name`, ignoring case.
    bool equals(char const* name) const;
    bool equals(std::string_view name) const;

private:
    friend class Header;
    std::string_view _name;
    std::string_view _value;
    size_t _size = 0;
};

class Header {
public:
    // Parses `size` bytes that begin with a status line. With `copy` the
    // header keeps its own copy of the bytes up to the head's end as
    // HeadEnd finds it (all of them when there is none). `secure` is carried for readers: the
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
