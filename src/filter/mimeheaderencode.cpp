#include "filter/mimeheaderencode.h"

#include "filter/encodedmimeword.h"
#include "filter/utf8.h"

#include <algorithm>
#include <string_view>

namespace Quillmere::Filter {

namespace {

// The bytes at which words break, and the bytes dropped between them.
constexpr char const* Blanks = " \r\n\t";

// The longest encoded word RFC 2047 allows.
constexpr size_t LongestWord = 75;

} // namespace

MimeHeaderEncode::Encoder::Encoder(size_t used, size_t width, MimeHeaderEncoding const& encoding, Result* out)
    : Filter(out), _width(width), _room(width > used ? width - used : 0), _encoding(encoding),
      _specials(encoding.specials())
{
}

bool MimeHeaderEncode::Encoder::printable(char const* data, size_t size) const
{
    for (size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 || byte >= 0x7F) return false;
        for (char const* special = _specials; *special != '\0'; ++special) {
            if (data[i] == *special) return false;
        }
    }
    return true;
}

size_t MimeHeaderEncode::Encoder::nextline()
{
    _atStart = true;
    _room = _width > 0 ? _width - 1 : 0;
    return _next->append("\r\n ", 3, true);
}

size_t MimeHeaderEncode::Encoder::process(char const* word, size_t size, bool stable)
{
    if (size == 0) return 0;
    // A word that holds "=?" anywhere is encoded: readers take an encoded
    // word from the middle of a word too, and across blanks up to the next
    // "?=", so no "=?" of the text may stand bare.
    bool bare = size + 1 <= _width && printable(word, size) &&
                std::string_view(word, size).find("=?") == std::string_view::npos;
    if (!bare) {
        if (!_buffer.empty()) _buffer += ' ';
        _buffer.append(word, size);
        return 0;
    }
    size_t total = flushBuffer();
    if (_atStart) {
        // The first word of a line is written even when it does not fit.
        total += _next->append(word, size, stable);
        _room -= std::min(_room, size);
    } else if (_room < size + 1) {
        total += nextline();
        total += _next->append(word, size, stable);
        _room -= std::min(_room, size);
    } else {
        total += _next->append(" ", 1, true);
        total += _next->append(word, size, stable);
        _room -= size + 1;
    }
    _atStart = false;
    return total;
}

size_t MimeHeaderEncode::Encoder::flushBuffer()
{
    // Every encoded word names UTF-8, so what it holds must be UTF-8: bytes
    // that are not become U+FFFD, as a reader of the word would show them.
    if (!Utf8::wellFormed(_buffer.data(), _buffer.size())) _buffer = Utf8::repaired(_buffer.data(), _buffer.size());
    size_t total = 0;
    size_t at = 0;
    EncodedMimeWord word;
    while (at < _buffer.size()) {
        if (_room == 0) total += nextline();
        size_t available = std::min(_atStart ? _room : _room - 1, LongestWord);
        char const* rest = _buffer.data() + at;
        size_t restSize = _buffer.size() - at;
        if (!word.fill(rest, restSize, available, _encoding)) {
            // On a line of its own, with nothing to gain from a fold, the word
            // gets its full length and the line is simply longer.
            bool fresh = _atStart && _room + 1 >= _width;
            if (!fresh) {
                total += nextline();
                continue;
            }
            word.fill(rest, restSize, LongestWord, _encoding);
        }
        if (!_atStart) {
            total += _next->append(" ", 1, true);
            _room -= 1;
        }
        std::string const& text = word.text();
        total += _next->append(text.data(), text.size(), false);
        _room -= std::min(_room, text.size());
        _atStart = false;
        at += word.consumed();
    }
    _buffer.clear();
    return total;
}

size_t MimeHeaderEncode::Encoder::flush()
{
    size_t total = flushBuffer();
    return total + _next->flush();
}

MimeHeaderEncode::MimeHeaderEncode(Result* out, size_t used, size_t width, MimeHeaderEncoding const& encoding)
    : Filter(&_bufferUntil),
      _encoder(used, width, encoding, out),
      _strip(&_encoder, Blanks),
      _bufferUntil(&_strip, Blanks)
{
}

} // namespace Quillmere::Filter
