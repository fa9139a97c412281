#pragma once

#include "mime/encodable.h"
#include "mime/key.h"
#include "mime/line.h"
#include "mime/string.h"
#include "mime/value.h"

#include <cstddef>

// A position in a Header, walking its fields from the first to the last:
// over every field, or, with a name filter, over the fields of that name
// (compared ignoring ASCII case). Lookups return one (Header::find, begin,
// end), and the setters that address one field take one.
//
// An iterator that has passed the last field does not designate a line; two
// iterators of the same header are equal when their positions are equal or
// when neither designates a line.
//
// Points at its header and (through the filter) at the caller's name text;
// both must outlive it. Changing the header's lines moves what an index
// designates. A value: intentionally copyable. Not thread-safe.

namespace Quillmere::Mime {

class Header;

class HeaderIterator : public Encodable {
public:
    // At line `index` of `header`; with a non-empty `name` the iterator
    // visits only lines of that name (the view is kept, not copied).
    HeaderIterator(Header const* header, size_t index, String const& name = String())
        : _header(header), _index(index), _name(name)
    {
    }

    HeaderIterator(HeaderIterator const&) = default;
    HeaderIterator& operator=(HeaderIterator const&) = default;
    ~HeaderIterator() override = default;

    // True while the iterator designates an existing line.
    bool valid() const;

    // The current line. REQUIRES: valid().
    Line const& operator*() const;
    Line const* operator->() const { return &**this; }

    // The current line's name and value. REQUIRES: valid().
    Key const& key() const { return (**this).key(); }
    Value const& value() const { return (**this).value(); }

    // Moves to the next line (of the filter's name, if any), or past the end.
    HeaderIterator& operator++();

    // The same, returning the iterator as it was; an iterator that does not
    // designate a line stays where it is.
    HeaderIterator operator++(int);

    // True for the same header and the same index, or when neither
    // designates a line.
    bool operator==(HeaderIterator const& other) const;

    // The header walked, the index of the current line and the filter.
    Header const* header() const { return _header; }
    size_t index() const { return _index; }
    String const& name() const { return _name; }

    using Encodable::encode;

    // Writes the current line (Line::encode). REQUIRES: valid().
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    Header const* _header;
    size_t _index;
    String _name;
};

} // namespace Quillmere::Mime
