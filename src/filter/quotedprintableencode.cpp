#include "filter/quotedprintableencode.h"

#include "filter/batch.h"
#include "filter/mimehex.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first byte in [p, stop) that is not written as it is, or stop. The
// bytes up to `end` (at or behind stop) may be read: sixteen at a time
// wherever sixteen are there, those behind stop not counted.
char const* printableRun(char const* p, char const* stop, char const* end)
{
#if defined(__SSE2__)
    // Shifted by 0x60, blank to tilde are the signed bytes from -128 to
    // -34.
    __m128i const shift = _mm_set1_epi8(0x60);
    __m128i const tilde = _mm_set1_epi8(-34);
    __m128i const equals = _mm_set1_epi8('=');
    __m128i const tab = _mm_set1_epi8('\t');
    while (p < stop && end - p >= 16) {
        __m128i const block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const other = _mm_cmpgt_epi8(_mm_add_epi8(block, shift), tilde);
        __m128i const escape =
            _mm_andnot_si128(_mm_cmpeq_epi8(block, tab), _mm_or_si128(other, _mm_cmpeq_epi8(block, equals)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(escape));
        auto const left = static_cast<size_t>(stop - p);
        if (left < 16) mask |= 1u << left;
        if (mask != 0) {
            char const* const found = p + __builtin_ctz(mask);
            return found < stop ? found : stop;
        }
        p += 16;
    }
#endif
    while (p != stop && Printable[static_cast<unsigned char>(*p)]) ++p;
    return p;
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
        char const* q = printableRun(p, stop, end);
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
