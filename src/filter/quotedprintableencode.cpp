#include "filter/quotedprintableencode.h"

#include "filter/batch.h"
#include "filter/mimehex.h"

#include <algorithm>
#include <array>

namespace Quillmere::Filter {

namespace {

// The bytes written as they are: tab and printable ASCII except "=".
constexpr std::array<bool, 256> makePrintable()
{
    std::array<bool, 256> printable{};
    for (int c = 0x20; c < 0x7F; ++c) printable[static_cast<size_t>(c)] = c != '=';
    printable['\t'] = true;
    return printable;
}

constexpr auto Printable = makePrintable();

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

QuotedPrintableEncode::QuotedPrintableEncode(Result* out, int width)
    : Filter(&_converter), _worker(out, width), _converter(&_worker, "\n", 1, 1)
{
}

QuotedPrintableEncode::Worker::~Worker()
{
    escapeHeld();
}

size_t QuotedPrintableEncode::Worker::escapeHeld()
{
    if (_held == 0) return 0;
    // The blank ends the text: escaped, it cannot be taken for trailing
    // white space and stripped on the way.
    MimeHex escape(_held);
    _held = 0;
    _lastBlank = false;
    _column += 2;
    return _next->append(escape.data(), escape.size(), false);
}

size_t QuotedPrintableEncode::Worker::flush()
{
    size_t total = escapeHeld();
    return total + _next->flush();
}

size_t QuotedPrintableEncode::Worker::process(char const* data, size_t size, bool stable)
{
    if (size == 0) return 0;
    Internal::Batch out(_next);
    // A byte held from the last call comes before everything of this one.
    if (_held != 0) {
        out.put(_held);
        _held = 0;
    }
    char const* end = data + size;
    char const* run = data;
    int const softAt = _width - 1;
    char const* p = data;
    while (p != end) {
        // A run of printable bytes, up to the end of the line's room.
        auto room = static_cast<size_t>(softAt > _column ? softAt - _column : 1);
        char const* stop = p + std::min(room, static_cast<size_t>(end - p));
        char const* q = p;
        while (q != stop && Printable[static_cast<unsigned char>(*q)]) ++q;
        if (q != p) {
            _column += static_cast<int>(q - p);
            _lastBlank = isBlank(q[-1]);
            p = q;
            if (_column >= softAt) {
                out.run(run, static_cast<size_t>(p - run), stable);
                run = p;
                out.put("=\r\n", 3);
                _column = 0;
                // A blank that ends the line is already kept by this soft
                // break; a line end or the end of the text after it needs
                // no second one.
                _lastBlank = false;
            }
            continue;
        }
        out.run(run, static_cast<size_t>(p - run), stable);
        char byte = *p++;
        run = p;
        if (byte == '\n') {
            if (_lastBlank) out.put("=\r\n", 3);
            out.put("\r\n", 2);
            _column = 0;
            _lastBlank = false;
            continue;
        }
        MimeHex escape(byte);
        if (_column + 3 >= _width) {
            out.put("=\r\n", 3);
            out.put(escape.data(), escape.size());
            _column = 3;
        } else {
            out.put(escape.data(), escape.size());
            _column += 3;
            if (_column >= softAt) {
                out.put("=\r\n", 3);
                _column = 0;
            }
        }
        _lastBlank = false;
    }
    if (run != end && _lastBlank) {
        // The last byte is a blank still open at the end of its line: hold
        // it until the next byte (or the end of the text) decides its form.
        _held = end[-1];
        --end;
    }
    out.run(run, static_cast<size_t>(end - run), stable);
    return out.done();
}

} // namespace Quillmere::Filter
