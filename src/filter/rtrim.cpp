/*
 * Holds back the tail of set bytes across calls and writes it, in order, once a byte outside the
 * set follows.
 */
#include "filter/rtrim.h"

#include <utility>

namespace Quillmere::Filter {

Rtrim::Rtrim(Result* next, std::string set) : Filter(next), _set(std::move(set)), _members(_set) {}

size_t Rtrim::process(char const* data, size_t size, bool stable)
{
    size_t keep = size;
    while (keep > 0 && _members.contains(data[keep - 1])) --keep;
    if (keep == 0) {
        _held.append(data, size);
        return 0;
    }
    size_t total = 0;
    if (!_held.empty()) {
        // Passed with stable false, since _held is cleared and reused right after.
        total += _next->append(_held.data(), _held.size(), false);
        _held.clear();
    }
    total += _next->append(data, keep, stable);
    _held.assign(data + keep, size - keep);
    return total;
}

} // namespace Quillmere::Filter
