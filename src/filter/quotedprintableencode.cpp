#include "filter/quotedprintableencode.h"

#include "filter/batch.h"
#include "filter/mimehex.h"
#include "toolbox/blockbytes.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Copies the bytes from `p` that are written as they are, at most `room`
// and at most sixteen, to `out` and returns their number. Sixteen bytes are
// stored at `out` in any case when sixteen are there to read.
inline size_t plainRun(char const* p, char const* end, size_t room, char* out)
{
    if (end - p >= 16) {
        using namespace Toolbox::BlockBytes;
        Block const block = load(p);
        store(out, block);
        unsigned stops = mask(andNot(bytesOutside(block, 0x20, 0x7E) | bytesOf(block, '='), bytesOf(block, '\t')));
        if (room < 16) stops |= 1u << room;
        return stops == 0 ? 16 : static_cast<size_t>(__builtin_ctz(stops));
    }
    size_t const limit = std::min({room, static_cast<size_t>(end - p), size_t{16}});
    size_t n = 0;
    while (n != limit && Printable[static_cast<unsigned char>(p[n])]) {
        out[n] = p[n];
        ++n;
    }
    return n;
}

// Writes the `size` bytes of `text` at `out`; returns the place behind them.
inline char* put(char* out, char const* text, size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

} // namespace

QuotedPrintableEncode::QuotedPrintableEncode(Result* out, int width)
    : Filter(&_worker), _worker(out, width)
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
    _lastCR = false;
    size_t total = 0;
    // The escape takes three places where the blank took one. At the end
    // of the text it always fits, but text may follow a flush: the line
    // must keep room for the "=" of a soft break behind the escape, or the
    // escape begins the next line.
    if (_held != 0 && _column + 2 >= _width) {
        total += _next->append("=\r\n", 3, false);
        _column = 1;
    }
    total += escapeHeld();
    return total + _next->flush();
}

char* QuotedPrintableEncode::Worker::resume(char* at, char next)
{
    if (_held != 0) {
        *at++ = _held;
        _held = 0;
    }
    if (_column >= _width - 1 && next != '\r' && next != '\n') {
        at = put(at, "=\r\n", 3);
        _column = 0;
    }
    return at;
}

// Runs are copied into the block of made bytes as they are found: an
// encoded line is short, so none is long enough to pass on by reference.
size_t QuotedPrintableEncode::Worker::process(char const* data, size_t size, bool)
{
    if (size == 0) return 0;
    char const* const end = data + size;
    char const* p = data;
    // The LF that completes a pair whose CR ended the last call.
    if (_lastCR && *p == '\n' && ++p == end) {
        _lastCR = false;
        return 0;
    }
    _lastCR = end[-1] == '\r';
    Internal::Batch out(_next);
    char* at = resume(out.place(), *p);
    int const softAt = _width - 1;
    int column = _column;
    bool lastBlank = _lastBlank;
    while (p != end) {
        // Room for sixteen bytes and the longest run of made ones.
        at = out.place(at, 32);
        // A run of printable bytes, up to the end of the line's room.
        size_t const plain = plainRun(p, end, static_cast<size_t>(softAt - column), at);
        if (plain != 0) {
            at += plain;
            p += plain;
            column += static_cast<int>(plain);
            lastBlank = isBlank(p[-1]);
            if (column >= softAt) {
                at = put(at, "=\r\n", 3);
                column = 0;
                // A blank that ends the line is already kept by this soft
                // break; a line end or the end of the text after it needs
                // no second one.
                lastBlank = false;
                continue;
            }
            // Short of sixteen, the run stopped at a byte that needs work:
            // it is taken at once, without a second look at it.
            if (plain == 16 || p == end) continue;
        }
        char const byte = *p++;
        if (byte == '\r' || byte == '\n') {
            // A line end: LF, CR, or the first of a CR LF pair.
            if (byte == '\r' && p != end && *p == '\n') ++p;
            if (lastBlank) at = put(at, "=\r\n", 3);
            at = put(at, "\r\n", 2);
            column = 0;
            lastBlank = false;
            continue;
        }
        if (column + 3 >= _width) {
            at = put(at, "=\r\n", 3);
            column = 0;
        }
        MimeHex const escape(byte);
        at = put(at, escape.data(), escape.size());
        column += 3;
        if (column >= softAt) {
            at = put(at, "=\r\n", 3);
            column = 0;
        }
        lastBlank = false;
    }
    if (lastBlank) {
        // The last byte is a blank still open at the end of its line: hold
        // it until the next byte (or the end of the text) decides its form.
        _held = end[-1];
        --at;
    }
    _column = column;
    _lastBlank = lastBlank;
    out.placed(at);
    return out.done();
}

} // namespace Quillmere::Filter
