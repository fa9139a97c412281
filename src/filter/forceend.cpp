#include "filter/forceend.h"

#include <cstring>

namespace Quillmere::Filter {

ForceEnd::~ForceEnd()
{
    if (_matched < _size) _next->append(_text + _matched, _size - _matched, true);
}

bool ForceEnd::endsWith(char const* data, size_t size, size_t k) const
{
    if (size >= k) return std::memcmp(data + size - k, _text, k) == 0;
    // The data is the tail of the prefix; the rest of the prefix, `before`
    // bytes, must end the old output. The old output ended with the first
    // `_matched` bytes of the text and no longer prefix, so that holds
    // exactly when those `before` bytes are a suffix of that prefix.
    size_t before = k - size;
    if (before > _matched) return false;
    if (std::memcmp(_text + _matched - before, _text, before) != 0) return false;
    return std::memcmp(data, _text + before, size) == 0;
}

size_t ForceEnd::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    size_t k = _size;
    while (k > 0 && !endsWith(data, size, k)) --k;
    _matched = k;
    return _next->append(data, size, stable);
}

} // namespace Quillmere::Filter
