/*
 * Walks a header's lines backwards by counting an index up from the end and converting it to a
 * front position on access. Running past the first line makes the iterator invalid.
 */
#include "mime/reverseheaderiterator.h"

#include "mime/header.h"

namespace Quillmere::Mime {

bool ReverseHeaderIterator::valid() const
{
    return _header != nullptr && _index < _header->_lines.size();
}

size_t ReverseHeaderIterator::position() const
{
    // With five lines, index 0 gives position 4 and index 4 gives 0; index 5 would wrap around,
    // hence the need for valid().
    return _header->_lines.size() - 1 - _index;
}

Line const& ReverseHeaderIterator::line() const
{
    return _header->_lines[position()];
}

ReverseHeaderIterator& ReverseHeaderIterator::operator++()
{
    // Steps before testing the name, or a filtered walk would stay on its current match.
    ++_index;
    if (_name.data() == nullptr || _name.size() == 0) return *this;
    while (valid() && !line().key().equals(_name.data(), _name.size())) ++_index;
    return *this;
}

ReverseHeaderIterator ReverseHeaderIterator::operator++(int)
{
    ReverseHeaderIterator const old = *this;
    if (valid()) ++*this;
    return old;
}

bool ReverseHeaderIterator::operator==(ReverseHeaderIterator const& other) const
{
    if (_header != other._header) return false;
    return _index == other._index || (!valid() && !other.valid());
}

size_t ReverseHeaderIterator::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return line().encode(caps, out, stable);
}

} // namespace Quillmere::Mime
