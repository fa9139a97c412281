/*
 * Alternates skip and find so that each stretch between dropped bytes goes on in one call.
 */
#include "filter/strip.h"

namespace Quillmere::Filter {

size_t Strip::process(char const* data, size_t size, bool stable)
{
    size_t total = 0;
    char const* end = data + size;
    // Null data of an empty call is never scanned.
    char const* run = size == 0 ? end : _set.skip(data, end);
    while (run != end) {
        char const* stop = _set.find(run, end);
        total += _next->append(run, static_cast<size_t>(stop - run), stable);
        run = _set.skip(stop, end);
    }
    return total;
}

} // namespace Quillmere::Filter
