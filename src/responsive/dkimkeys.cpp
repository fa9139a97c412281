/*
 * Picks by JSON type how many DkimKey entries are made; an entry that refuses its input still
 * keeps its place in the list.
 */
#include "responsive/dkimkeys.h"

namespace Quillmere::Responsive {

DkimKeys::DkimKeys(JSON::Value const& value)
{
    if (value.isObject()) {
        _keys.emplace_back(value);
    } else if (value.isArray()) {
        size_t const size = value.size();
        _keys.reserve(size);
        for (size_t index = 0; index < size; ++index) _keys.emplace_back(value.element(index));
    }
}

DkimKeys::~DkimKeys() = default;

} // namespace Quillmere::Responsive
