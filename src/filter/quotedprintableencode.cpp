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

// The number of bits set in each byte value (the machines this is built for
// need not have an instruction for it).
constexpr std::array<unsigned char, 256> makeBitCounts()
{
    std::array<unsigned char, 256> counts{};
    for (size_t value = 1; value < counts.size(); ++value) {
        counts[value] = static_cast<unsigned char>(counts[value / 2] + (value & 1));
    }
    return counts;
}

constexpr auto BitCounts = makeBitCounts();

// The number of bits set in the low 16 bits of `mask`.
size_t bits(unsigned mask)
{
    return static_cast<size_t>(BitCounts[mask & 0xFF]) + BitCounts[(mask >> 8) & 0xFF];
}

// The first byte in [p, stop) that is not written as it is, or stop. The
// bytes up to `end` (at or behind stop) may be read: sixteen at a time
// wherever sixteen are there, those behind stop not counted.
char const* printableRun(char const* p, char const* stop, char const* end)
{
#if defined(__SSE2__)
    // As in bound(): shifted by 0x60, blank to tilde are the signed bytes
    // from -128 to -34.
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

size_t QuotedPrintableEncode::bound(char const* data, size_t size, int width)
{
    // The widest line written without a soft break, and the fewest
    // characters a soft break follows (an escape that would pass the width
    // goes to the next line).
    auto const widest = static_cast<size_t>(width - 2);
    auto const least = static_cast<size_t>(width - 3);
    char const* const end = data + size;
    size_t total = 0;
    // The line being read: where it starts and its escapes so far.
    char const* line = data;
    size_t escapes = 0;
    // Ends the line at `at` (a CR or LF, or the end of the text) and
    // returns where the next one starts.
    auto const close = [&](char const* at) {
        size_t const columns = static_cast<size_t>(at - line) + 2 * escapes;
        total += columns;
        if (columns > widest) total += 3 * (columns / least);
        bool const blank = at != line && isBlank(at[-1]);
        escapes = 0;
        if (at == end) {
            // A blank that ends the text becomes its escape.
            total += blank ? 2 : 0;
            return end;
        }
        // CR LF, and the soft break that keeps a blank before it.
        total += 2 + (blank ? 3 : 0);
        char const* next = at + 1;
        if (*at == '\r' && next != end && *next == '\n') ++next;
        return next;
    };
    char const* p = data;
#if defined(__SSE2__)
    // Shifted by 0x60, the bytes written as they are (blank to tilde) are
    // exactly those from -128 to -34 as signed bytes.
    __m128i const shift = _mm_set1_epi8(0x60);
    __m128i const tilde = _mm_set1_epi8(-34);
    __m128i const equals = _mm_set1_epi8('=');
    __m128i const tab = _mm_set1_epi8('\t');
    __m128i const cr = _mm_set1_epi8('\r');
    __m128i const lf = _mm_set1_epi8('\n');
    __m128i const zero = _mm_setzero_si128();
    // The escapes of a block as 0xFF bytes (a line end counts as one).
    auto const escapes16 = [&](__m128i block) {
        __m128i const other = _mm_cmpgt_epi8(_mm_add_epi8(block, shift), tilde);
        return _mm_andnot_si128(_mm_cmpeq_epi8(block, tab), _mm_or_si128(other, _mm_cmpeq_epi8(block, equals)));
    };
    auto const breaks16 = [&](__m128i block) {
        return _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
    };
    // The escapes of the blocks without a line end, one count a lane, added
    // up before a lane can overflow and whenever a line ends.
    __m128i counts = zero;
    unsigned counted = 0;
    auto const fold = [&] {
        __m128i const sums = _mm_sad_epu8(counts, zero);
        escapes += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        counts = zero;
        counted = 0;
    };
    // Whether the last block held no line end: then the next four are
    // tried at once.
    bool quiet = false;
    while (end - p >= 16) {
        if (quiet && end - p >= 64) {
            // Four blocks at a time while no line ends among them: the long
            // lines of HTML.
            __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
            __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16));
            __m128i const c = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 32));
            __m128i const d = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 48));
            __m128i const breaks =
                _mm_or_si128(_mm_or_si128(breaks16(a), breaks16(b)), _mm_or_si128(breaks16(c), breaks16(d)));
            if (_mm_movemask_epi8(breaks) == 0) {
                __m128i const sum = _mm_add_epi8(_mm_add_epi8(escapes16(a), escapes16(b)),
                                                 _mm_add_epi8(escapes16(c), escapes16(d)));
                counts = _mm_sub_epi8(counts, sum);
                // Each lane takes at most 4 a round.
                if (++counted == 63) fold();
                p += 64;
                continue;
            }
        }
        quiet = false;
        __m128i const block = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const escape = escapes16(block);
        auto breaks = static_cast<unsigned>(_mm_movemask_epi8(breaks16(block)));
        if (breaks == 0) {
            counts = _mm_sub_epi8(counts, escape);
            if (++counted == 63) fold();
            p += 16;
            quiet = true;
            continue;
        }
        if (counted != 0) fold();
        unsigned escaped = static_cast<unsigned>(_mm_movemask_epi8(escape)) & ~breaks;
        // The LF of a CR LF that the last block ended with.
        if (line > p) breaks &= ~((1u << (line - p)) - 1);
        while (breaks != 0) {
            auto const at = static_cast<unsigned>(__builtin_ctz(breaks));
            unsigned const through = (2u << at) - 1;
            escapes += bits(escaped & through);
            escaped &= ~through;
            line = close(p + at);
            breaks &= ~through;
            if (line > p + at + 1) breaks &= ~(2u << at);
        }
        escapes += bits(escaped);
        p += 16;
    }
    fold();
#endif
    for (; p != end; ++p) {
        if (p < line) continue;
        char const c = *p;
        if (c == '\r' || c == '\n') {
            line = close(p);
        } else if (!Printable[static_cast<unsigned char>(c)]) {
            ++escapes;
        }
    }
    close(end);
    return total;
}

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
