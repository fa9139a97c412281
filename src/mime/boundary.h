#pragma once

#include <cstddef>

// One delimiter line of a multipart body, byte for byte as it was read
// (line end and any transport padding included), kept so that a parsed
// message is written back as it came. Empty for a line the program makes.
//
// A view: points into the parsed text (not owned), which must outlive it.
// Intentionally copyable.

namespace Quillmere::Filter {
class Result;
} // namespace Quillmere::Filter

namespace Quillmere::Mime {

class Part;
class Separator;

class Boundary {
public:
    // No line.
    Boundary() = default;

    // The delimiter line that a search found.
    explicit Boundary(Part const& part);

    Boundary(Boundary const&) = default;
    Boundary& operator=(Boundary const&) = default;
    virtual ~Boundary() = default;

    // The line's bytes.
    char const* data() const { return _data; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    // The line is a closing delimiter.
    bool last() const { return _last; }

    // True when the line is a delimiter line of `separator` that can be
    // written again as it stands: it ends with CR LF and holds the pattern
    // (and "--" when closing) before its padding.
    bool operator==(Separator const& separator) const;

    // Writes the line, as an open delimiter or, with `last`, a closing one:
    // unchanged when it already is one, otherwise its pattern (padding
    // dropped) with the other ending. A closing line written with `end`
    // false leaves out its CR LF: it ends a body written as a part's
    // content, and the CR LF after it comes with the outer delimiter.
    // REQUIRES: *this == the separator.
    size_t encode(Filter::Result* result, bool last, bool stable, bool end = true) const;

private:
    // The bytes before the padding and the line end.
    size_t core() const;

    char const* _data = nullptr;
    size_t _size = 0;
    bool _last = false;
};

} // namespace Quillmere::Mime
