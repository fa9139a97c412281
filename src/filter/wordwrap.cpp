#include "filter/wordwrap.h"

#include "filter/internal.h"

#include <algorithm>

namespace Quillmere::Filter {

namespace {

// The bytes at which words break, and the bytes dropped between them.
constexpr char const* Blanks = " \r\n\t";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

size_t WordWrap::Encoder::process(char const* word, size_t size, bool stable)
{
    return place(word, size, stable, false, false);
}

size_t WordWrap::Encoder::flush()
{
    size_t total = release();
    return total + _next->flush();
}

size_t WordWrap::Encoder::release()
{
    if (_pendingSize == 0) return 0;
    size_t size = _pendingSize;
    _pendingSize = 0;
    return _next->append(_pending, size, _pendingStable);
}

size_t WordWrap::Encoder::hold(char const* data, size_t size, bool stable, bool inCall)
{
    if (!inCall) return _next->append(data, size, stable);
    _pending = data;
    _pendingSize = size;
    _pendingStable = stable;
    return 0;
}

size_t WordWrap::Encoder::placeLiteral(char const* word, size_t size, bool stable)
{
    size_t const chars = Internal::countChars(word, size);
    size_t const width = _limits.chars;
    size_t total = release();
    if (_atStart && _position.chars + chars <= width) {
        // First on the line, where it fits: nothing before it.
    } else if (!_atStart && _position.chars + chars + 1 <= width) {
        total += _next->append(" ", 1, true);
        _position.bytes += 1;
        _position.chars += 1;
    } else {
        total += _next->append("\r\n ", 3, true);
        _position = BufferSize(1, 1);
    }
    total += _wrapOut->literal(word, size, stable);
    _position.bytes += size;
    _position.chars += chars;
    _atStart = false;
    return total;
}

size_t WordWrap::Encoder::place(char const* word, size_t size, bool stable, bool blankBefore, bool inCall)
{
    // Only held words can hold blanks: the caller's words are cut at them.
    bool const blanks = _wrapOut != nullptr && !inCall &&
                        std::any_of(word, word + size, [](char c) { return c == ' ' || c == '\t'; });
    if (blanks) return placeLiteral(word, size, stable);
    size_t chars = Internal::countChars(word, size);
    size_t width = _limits.chars;
    size_t total = 0;
    if (_atStart && _position.chars + chars <= width) {
        // The first word of the line fits where the output stands.
        total += release();
        total += hold(word, size, stable, inCall);
    } else if (!_atStart && _position.chars + chars + 1 <= width) {
        // One space and the word; when the space is the blank before the
        // word, both are one run, and that run may continue the held one.
        _position.bytes += 1;
        _position.chars += 1;
        if (blankBefore && inCall && _pendingSize != 0 && _pending + _pendingSize == word - 1 &&
            _pendingStable == stable) {
            _pendingSize += size + 1;
        } else if (blankBefore) {
            total += release();
            total += hold(word - 1, size + 1, stable, inCall);
        } else {
            total += release();
            total += _next->append(" ", 1, true);
            total += hold(word, size, stable, inCall);
        }
    } else {
        total += release();
        total += _next->append("\r\n ", 3, true);
        _position = BufferSize(1, 1);
        total += hold(word, size, stable, inCall);
    }
    _position.bytes += size;
    _position.chars += chars;
    _atStart = false;
    return total;
}

WordWrap::WordWrap(LineLength* out, BufferSize const& limits)
    : LineLength(&_bufferUntil),
      _encoder(out, limits, out->size()),
      _strip(&_encoder, Blanks),
      _bufferUntil(&_strip, Blanks)
{
    _encoder.literalsInto(dynamic_cast<WordWrap*>(out));
}

WordWrap::~WordWrap()
{
    // The members' destructors then flush the output once, through the
    // BufferUntil, which holds nothing any more.
    placeHeld();
}

size_t WordWrap::placeHeld()
{
    size_t total = _bufferUntil.releaseHeld([this](char const* word, size_t length, bool stable, bool) -> size_t {
        return length == 0 ? 0 : _encoder.place(word, length, stable, false, false);
    });
    return total + _encoder.release();
}

size_t WordWrap::flush()
{
    size_t total = placeHeld();
    return total + _encoder.flush();
}

size_t WordWrap::literal(char const* data, size_t size, bool)
{
    if (size != 0) _bufferUntil.hold(data, size);
    return 0;
}

size_t WordWrap::process(char const* data, size_t size, bool stable)
{
    // The Strip between the two would only drop the empty words: the break
    // bytes of the BufferUntil are the bytes it strips. Words that lie in
    // `data` stay valid until the end of this call, so the Encoder may join
    // them; the copies of cut words do not.
    size_t total = _bufferUntil.run(
        data, size, stable, [this, data](char const* word, size_t length, bool wordStable, bool inData) -> size_t {
            if (length == 0) return 0;
            bool blankBefore = inData && word != data && word[-1] == ' ';
            return _encoder.place(word, length, wordStable, blankBefore, inData);
        });
    return total + _encoder.release();
}

BufferSize WordWrap::size() const
{
    BufferSize const& position = _encoder.position();
    BufferSize const& heldSize = _bufferUntil.heldSize();
    std::string const& held = _bufferUntil.held();
    if (heldSize.bytes == 0) return position;

    size_t skipped = 0;
    while (skipped < heldSize.bytes && skipped < held.size() && isSpace(held[skipped])) ++skipped;
    if (skipped == heldSize.bytes) return position;

    size_t chars = heldSize.chars > skipped ? heldSize.chars - skipped : 0;
    if (position.chars + chars < _encoder.limits().chars) {
        return BufferSize(heldSize.bytes - skipped + position.bytes + 1, position.chars + chars + 1);
    }
    return BufferSize(heldSize.bytes - skipped + 1, chars + 1);
}

} // namespace Quillmere::Filter
