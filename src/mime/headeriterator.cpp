/*
 * Walks a header by index, looking each line up anew in the header's vector; the name filter acts
 * only on advancing.
 */
#include "mime/headeriterator.h"

#include "mime/header.h"

namespace Quillmere::Mime {

bool HeaderIterator::valid() const
{
    return _header != nullptr && _index < _header->_lines.size();
}

Line const& HeaderIterator::operator*() const
{
    return _header->_lines[_index];
}

HeaderIterator& HeaderIterator::operator++()
{
    ++_index;
    // Searching from the raised index avoids finding the current line again; no match gives
    // size(), hence an invalid iterator.
    if (_name.data() != nullptr && _name.size() != 0) _index = _header->next(_index, _name.data(), _name.size());
    return *this;
}

HeaderIterator HeaderIterator::operator++(int)
{
    HeaderIterator const old = *this;
    if (valid()) ++*this;
    return old;
}

bool HeaderIterator::operator==(HeaderIterator const& other) const
{
    if (_header != other._header) return false;
    // With 3 lines, indexes 3 and 5 compare equal.
    return _index == other._index || (!valid() && !other.valid());
}

size_t HeaderIterator::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return (**this).encode(caps, out, stable);
}

} // namespace Quillmere::Mime
