/*
 * Steps through a private copy of a map; past the end, next() stays put and value() and key()
 * return a default VariantValue.
 */
#include "karvolin/mapiterator.h"

namespace Karvolin::Internal {

void MapIterator::next()
{
    if (_position != _map.end()) ++_position;
}

VariantValue MapIterator::value() const
{
    if (_position == _map.end()) return VariantValue();
    return _position->second;
}

VariantValue MapIterator::key() const
{
    if (_position == _map.end()) return VariantValue();
    return VariantValue(_position->first);
}

} // namespace Karvolin::Internal
