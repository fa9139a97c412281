#include "filter/split.h"

#include "filter/batch.h"

namespace Quillmere::Filter {

size_t Split::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    if (_width == 0) return _next->append(data, size, stable);
    // Lines and separators go out in blocks: a call per line of 76 bytes
    // cost more than the base64 that fills it.
    Internal::Batch out(_next);
    if (_filled == _width) {
        out.put(_separator.data(), _separator.size());
        _filled = 0;
    }
    if (_filled + size <= _width) {
        _filled += size;
        out.run(data, size, stable);
        return out.done();
    }
    size_t first = _width - _filled;
    out.run(data, first, stable);
    out.put(_separator.data(), _separator.size());
    data += first;
    size -= first;
    while (size > _width) {
        out.run(data, _width, stable);
        out.put(_separator.data(), _separator.size());
        data += _width;
        size -= _width;
    }
    _filled = size;
    out.run(data, size, stable);
    return out.done();
}

} // namespace Quillmere::Filter
