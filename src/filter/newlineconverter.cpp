#include "filter/newlineconverter.h"

#include "filter/internal.h"
#include "toolbox/blockbytes.h"

namespace Quillmere::Filter {

namespace {

Internal::ByteSet const& lineEnds()
{
    static Internal::ByteSet const set("\r\n", false);
    return set;
}

// The first line end in [p, end) that mode 0 rewrites: an LF that no CR
// comes before, or a CR that no LF follows (also one that ends the bytes).
// The byte before `p`, if any, is no CR whose LF is at `p`. Text whose line
// ends are CR LF already (a message's) is passed over sixteen bytes at a
// time, pairs and all.
char const* loneLineEnd(char const* p, char const* end)
{
    namespace Blocks = Toolbox::BlockBytes;
    // The byte before the block is the CR of a pair, whose LF begins it.
    unsigned carry = 0;
    for (; end - p > 16; p += 16) {
        Blocks::Block const block = Blocks::load(p);
        unsigned const crs = Blocks::mask(Blocks::bytesOf(block, '\r'));
        unsigned const lfs = Blocks::mask(Blocks::bytesOf(block, '\n'));
        if ((crs | lfs) == 0) {
            carry = 0;
            continue;
        }
        // The LFs one byte on, the byte behind the block included.
        unsigned const lfAfter = (lfs >> 1) | (p[16] == '\n' ? 0x8000u : 0u);
        unsigned const lone = (crs & ~lfAfter) | (lfs & ~((crs << 1) | carry));
        if (lone != 0) return p + __builtin_ctz(lone);
        carry = crs >> 15;
    }
    p += carry;
    for (; p != end; ++p) {
        if (*p == '\n') return p;
        if (*p == '\r') {
            if (p + 1 == end || p[1] != '\n') return p;
            ++p;
        }
    }
    return p;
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
        p = _mode == 0 ? loneLineEnd(p, end) : ends.find(p, end);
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
