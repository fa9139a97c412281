#include "filter/split.h"

namespace Quillmere::Filter {

size_t Split::separate()
{
    return _next->append(_separator.data(), _separator.size(), false);
}

size_t Split::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    if (_width == 0) return _next->append(data, size, stable);
    size_t total = 0;
    if (_filled == _width) {
        total += separate();
        _filled = 0;
    }
    if (_filled + size <= _width) {
        _filled += size;
        return total + _next->append(data, size, stable);
    }
    size_t first = _width - _filled;
    total += _next->append(data, first, stable);
    total += separate();
    data += first;
    size -= first;
    while (size > _width) {
        total += _next->append(data, _width, stable);
        total += separate();
        data += _width;
        size -= _width;
    }
    _filled = size;
    return total + _next->append(data, size, stable);
}

} // namespace Quillmere::Filter
