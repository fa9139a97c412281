/*
 * Cuts the input before each member of the set and sends the pieces on by pointer, with a separate
 * one-byte call for each escape. Nothing is kept between calls.
 */
#include "filter/escape.h"

namespace Quillmere::Filter {

size_t Escape::process(char const* data, size_t size, bool stable)
{
    size_t total = 0;
    char const* end = data + size;
    char const* run = data;
    char const* scan = data;
    for (;;) {
        char const* stop = _set.find(scan, end);
        if (stop == end) break;
        if (stop != run) total += _next->append(run, static_cast<size_t>(stop - run), stable);
        total += _next->append(&_escape, 1, false);
        // The member itself starts the next run, after its escape byte.
        run = stop;
        // The search resumes after the member; starting at it would find it again forever.
        scan = stop + 1;
    }
    if (run != end) total += _next->append(run, static_cast<size_t>(end - run), stable);
    return total;
}

} // namespace Quillmere::Filter
