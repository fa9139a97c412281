#include "filter/linetracker.h"

#include "filter/internal.h"

namespace Quillmere::Filter {

size_t LineTracker::process(char const* data, size_t size, bool stable)
{
    // Only the bytes after the last line break matter: look for it from the
    // end, so that a long run is mostly looked at once.
    size_t start = Internal::afterLastLineBreak(data, size);
    if (start > 0) _position = BufferSize(1, 1);
    _position.add(data + start, size - start);
    return _next->append(data, size, stable);
}

} // namespace Quillmere::Filter
