#pragma once

#include <cstddef>

// Where the next delimiter line of a multipart body stands in a text: the
// result of one search for the separator's pattern.
//
// A delimiter line (RFC 2046) is the pattern at the start of a line, then
// "--" for the closing one, then any blanks and tabs (transport padding),
// then the line end (CR LF, a lone LF, or a CR and whatever follows it up
// to the next LF) or the end of the text. The pattern anywhere else, or
// followed by anything else, is text of the part.
//
// Points into the searched text (not owned). A value: intentionally
// copyable.

namespace Quillmere::Mime {

class Separator;

class Part {
public:
    // Searches `size` bytes at `data` for the first delimiter line of
    // `separator`. Throws ParseError "Didn't find a next boundary" (its
    // position `size`) when there is none.
    Part(Separator const& separator, char const* data, size_t size);

    // The whole text as a part that no delimiter ends: the delimiter and
    // the end both at `size`.
    Part(char const* data, size_t size);

    Part(Part const&) = default;
    Part& operator=(Part const&) = default;
    virtual ~Part() = default;

    // The start of the searched text.
    char const* data() const { return _data; }

    // The offset of the two hyphens that start the delimiter line.
    size_t delimiter() const { return _delimiter; }

    // The offset just after the delimiter line (its line end included).
    size_t end() const { return _end; }

    // The delimiter is the closing one.
    bool last() const { return _last; }

private:
    char const* _data;
    size_t _delimiter;
    size_t _end;
    bool _last = false;
};

} // namespace Quillmere::Mime
