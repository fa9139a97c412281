#include "filter/merge.h"

#include <cstring>
#include <utility>

namespace Quillmere::Filter {

Merge::Merge(Result* next, std::string set, std::string replacement)
    : Filter(next), _set(std::move(set)), _replacement(std::move(replacement)), _members(_set)
{
}

size_t Merge::process(char const* data, size_t size, bool stable)
{
    size_t total = 0;
    char const* end = data + size;
    // The bytes [run, scan) are written unchanged when the next replacement
    // or the end of the call comes.
    char const* run = data;
    char const* scan = data;
    while (scan != end) {
        char const* stop = _members.find(scan, end);
        if (stop != scan) _inRun = false;
        if (stop == end) break;
        char const* runEnd = _members.skip(stop, end);
        auto length = static_cast<size_t>(runEnd - stop);
        if (_inRun) {
            // The rest of a run that began in an earlier call (this can only
            // be at the start of the call, where nothing is pending).
            run = runEnd;
        } else if (length == _replacement.size() && std::memcmp(stop, _replacement.data(), length) == 0) {
            // The run already reads as its replacement (a single blank for a
            // blank): it stays in the pending bytes, so that ordinary text
            // passes in long runs.
        } else {
            if (stop != run) total += _next->append(run, static_cast<size_t>(stop - run), stable);
            total += _next->append(_replacement.data(), _replacement.size(), false);
            run = runEnd;
        }
        _inRun = true;
        scan = runEnd;
    }
    if (run != end) total += _next->append(run, static_cast<size_t>(end - run), stable);
    return total;
}

} // namespace Quillmere::Filter
