#include "filter/quotedprintabledecode.h"

#include "filter/batch.h"
#include "filter/mimehex.h"

#include <cstring>

namespace Quillmere::Filter {

namespace {

// White space that may follow "=" before the line end of a soft break.
bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

QuotedPrintableDecode::~QuotedPrintableDecode()
{
    finish();
}

size_t QuotedPrintableDecode::finish()
{
    int state = _state;
    _state = 0;
    _white.clear();
    if (state != 2) return 0;
    char written[2] = {'=', _first};
    return _next->append(written, 2, false);
}

size_t QuotedPrintableDecode::flush()
{
    size_t total = finish();
    return total + _next->flush();
}

size_t QuotedPrintableDecode::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    Internal::Batch out(_next);
    char const* end = data + size;
    char const* p = data;
    // The first input byte not written yet, in plain text.
    char const* run = data;
    while (p != end) {
        if (_state == 0) {
            auto found = static_cast<char const*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
            if (found == nullptr) {
                p = end;
                break;
            }
            out.run(run, static_cast<size_t>(found - run), stable);
            _state = 1;
            run = p = found + 1;
            continue;
        }
        char c = *p;
        switch (_state) {
        case 1:
            if (c == '\n') {
                _state = 0;
                run = ++p;
            } else if (isWhite(c)) {
                _white.assign(1, c);
                _state = 3;
                run = ++p;
            } else if (MimeHex::isHex(c)) {
                _first = c;
                _state = 2;
                run = ++p;
            } else {
                // Not an escape: the "=" stands for itself.
                out.put('=');
                _state = 0;
                run = p;
            }
            break;
        case 2:
            if (MimeHex::isHex(c)) {
                out.put(MimeHex::byte(_first, c));
                run = ++p;
            } else {
                char written[2] = {'=', _first};
                out.put(written, 2);
                run = p;
            }
            _state = 0;
            break;
        default:
            if (c == '\n') {
                // A soft break behind white space that a transport added.
                _white.clear();
                _state = 0;
                run = ++p;
            } else if (isWhite(c)) {
                _white += c;
                run = ++p;
            } else {
                // "=" and white space inside a line: not a soft break, so
                // written as they stood; `c` is read again.
                out.put('=');
                out.put(_white.data(), _white.size());
                _white.clear();
                _state = 0;
                run = p;
            }
            break;
        }
    }
    if (_state == 0) out.run(run, static_cast<size_t>(end - run), stable);
    return out.done();
}

} // namespace Quillmere::Filter
