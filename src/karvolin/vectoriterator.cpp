/*
 * Walks its own copy of a list by a position that stops at the size, where value() gives null.
 */
#include "karvolin/vectoriterator.h"

namespace Karvolin::Internal {

void VectorIterator::next()
{
    if (_position < _vector.size()) ++_position;
}

VariantValue VectorIterator::value() const
{
    if (_position >= _vector.size()) return VariantValue();
    return _vector[_position];
}

VariantValue VectorIterator::key() const
{
    return VariantValue(static_cast<long>(_position));
}

} // namespace Karvolin::Internal
