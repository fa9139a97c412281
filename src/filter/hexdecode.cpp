/*
 * Decodes percent escapes with a three-state machine: 0 is plain text, 1 follows a "%", 2 follows
 * a "%" and one hex digit kept in _first. The state outlives a call, so an escape may be cut
 * anywhere. Output goes through a Batch, whose done() sends the remainder.
 */
#include "filter/hexdecode.h"

#include "filter/batch.h"
#include "filter/mimehex.h"

namespace Quillmere::Filter {

HexDecode::~HexDecode()
{
    finish();
}

size_t HexDecode::finish()
{
    int state = _state;
    // Reset first, so that the destructor writes nothing more after a flush().
    _state = 0;
    if (state == 1) return _next->append("%", 1, true);
    if (state == 2) {
        char escape[2] = {'%', _first};
        return _next->append(escape, 2, false);
    }
    return 0;
}

size_t HexDecode::flush()
{
    size_t total = finish();
    return total + _next->flush();
}

size_t HexDecode::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    Internal::Batch out(_next);
    char const* end = data + size;
    char const* p = data;
    // The first input byte not written yet, in plain text.
    char const* run = data;
    while (p != end) {
        if (_state == 0) {
            while (p != end && *p != '%' && !(_plus && *p == '+')) ++p;
            if (p == end) break;
            out.run(run, static_cast<size_t>(p - run), stable);
            // A "+" stops the scan only when _plus is set.
            if (*p == '+') {
                out.put(' ');
            } else {
                _state = 1;
            }
            run = ++p;
            continue;
        }
        char c = *p;
        if (_state == 1) {
            if (MimeHex::isHex(c)) {
                _first = c;
                _state = 2;
                run = ++p;
            } else {
                // Not an escape: the "%" stands for itself and `c` is read
                // again as plain text.
                out.put('%');
                _state = 0;
                run = p;
            }
        } else {
            if (MimeHex::isHex(c)) {
                out.put(MimeHex::byte(_first, c));
                run = ++p;
            } else {
                char written[2] = {'%', _first};
                out.put(written, 2);
                // The byte is not consumed, as it may open an escape itself: "%4%41" gives "%4A".
                run = p;
            }
            _state = 0;
        }
    }
    // In the other states the run is empty, and the cut escape waits in _state and _first.
    if (_state == 0) out.run(run, static_cast<size_t>(end - run), stable);
    return out.done();
}

} // namespace Quillmere::Filter
