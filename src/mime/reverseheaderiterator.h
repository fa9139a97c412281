#pragma once

#include "mime/encodable.h"
#include "mime/key.h"
#include "mime/line.h"
#include "mime/string.h"
#include "mime/value.h"

#include <cstddef>

// A position in a Header, walking its fields from the last to the first,
// over every field or over the fields of one name (Header::rfind, rbegin,
// rend). Its index counts from the end: 0 designates the last line.
//
// Points at its header and at the caller's name text, which must outlive
// it; see HeaderIterator. A value: intentionally copyable. Not thread-safe.

namespace Quillmere::Mime {

class Header;

class ReverseHeaderIterator : public Encodable {
public:
    // At the line `index` places before the end of `header`; with a
    // non-empty `name` only lines of that name are visited.
    ReverseHeaderIterator(Header const* header, size_t index, String const& name = String())
        : _header(header), _index(index), _name(name)
    {
    }

    ReverseHeaderIterator(ReverseHeaderIterator const&) = default;
    ReverseHeaderIterator& operator=(ReverseHeaderIterator const&) = default;
    ~ReverseHeaderIterator() override = default;

    // True while the iterator designates an existing line.
    bool valid() const;

    // The current line. REQUIRES: valid().
    Line const& line() const;
    Line const& operator*() const { return line(); }
    Line const* operator->() const { return &line(); }

    // The current line's name and value. REQUIRES: valid().
    Key const& key() const { return line().key(); }
    Value const& value() const { return line().value(); }

    // Moves towards the front (to the previous line of the filter's name, if
    // any), or past the first line.
    ReverseHeaderIterator& operator++();

    // The same, returning the iterator as it was; an iterator that does not
    // designate a line stays where it is.
    ReverseHeaderIterator operator++(int);

    // True for the same header and the same index, or when neither
    // designates a line.
    bool operator==(ReverseHeaderIterator const& other) const;

    // The header walked, the index counted from the end, and the filter.
    Header const* header() const { return _header; }
    size_t index() const { return _index; }
    String const& name() const { return _name; }

    // The position of the current line counted from the front.
    // REQUIRES: valid().
    size_t position() const;

    using Encodable::encode;

    // Writes the current line (Line::encode). REQUIRES: valid().
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    Header const* _header;
    size_t _index;
    String _name;
};

} // namespace Quillmere::Mime
