#include "filter/newlineconverter.h"

#include "filter/internal.h"

namespace Quillmere::Filter {

namespace {

Internal::ByteSet const& lineEnds()
{
    static Internal::ByteSet const set("\r\n", false);
    return set;
}

} // namespace

size_t NewlineConverter::flush()
{
    _lastCR = false;
    return _next->flush();
}

size_t NewlineConverter::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    char const* end = data + size;
    char const* p = data;
    // The LF that completes a pair whose CR ended the last call.
    if (_lastCR && *p == '\n') ++p;
    _lastCR = end[-1] == '\r';

    Internal::ByteSet const& ends = lineEnds();
    size_t total = 0;
    char const* run = p;
    while (p != end) {
        p = ends.find(p, end);
        if (p == end) break;
        bool keep;
        char const* after;
        if (*p == '\r' && p + 1 != end && p[1] == '\n') {
            keep = _mode == 0;
            after = p + 2;
        } else if (*p == '\n') {
            keep = _mode == 1;
            after = p + 1;
        } else {
            keep = false;
            after = p + 1;
        }
        if (!keep) {
            if (p != run) total += _next->append(run, static_cast<size_t>(p - run), stable);
            total += _next->append(_newline, _newlineSize, true);
            run = after;
        }
        p = after;
    }
    if (run != end) total += _next->append(run, static_cast<size_t>(end - run), stable);
    return total;
}

} // namespace Quillmere::Filter
