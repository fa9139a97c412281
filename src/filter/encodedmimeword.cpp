/*
 * Builds one encoded word by walking the input byte by byte against a budget of free characters.
 * The frame's 12 characters are taken off first, then each byte costs one character when written
 * bare or as "_" and three when escaped. The loop ends when the input or the budget runs out, and
 * the index reached becomes the consumed count, from which a caller can start the next word.
 */
#include "filter/encodedmimeword.h"

#include "filter/mimehex.h"

#include <algorithm>
#include <stdexcept>

namespace Quillmere::Filter {

namespace {

constexpr char const Opening[] = "=?utf-8?q?";
constexpr size_t OpeningSize = sizeof Opening - 1;
constexpr size_t ClosingSize = 2;

// The shortest word worth making: the frame and one escaped character.
constexpr size_t Shortest = 13;

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The characters needed for the escapes of the whole character that begins
// with `lead`, `remaining` bytes being left from it on.
size_t escapedLength(unsigned char lead, size_t remaining)
{
    size_t bytes = 1;
    if (lead >= 0xF0) {
        bytes = 4;
    } else if (lead >= 0xE0) {
        bytes = 3;
    } else if (lead >= 0xC0) {
        bytes = 2;
    }
    // A character cut off by the end of the input needs room only for the bytes present: 0xE2 with
    // two bytes left needs 6, not 9.
    return 3 * (bytes < remaining ? bytes : remaining);
}

} // namespace

EncodedMimeWord::EncodedMimeWord(char const* data, size_t size, size_t available, MimeHeaderEncoding const& encoding)
{
    if (!fill(data, size, available, encoding)) throw std::runtime_error("available space is too small for one word");
}

bool EncodedMimeWord::fill(char const* data, size_t size, size_t available, MimeHeaderEncoding const& encoding)
{
    _text.clear();
    _inputSize = size;
    _consumed = 0;
    // Also keeps the subtraction below from wrapping around; at 13, one character is left, enough
    // for a bare byte but not an escape.
    if (available < Shortest) return false;

    size_t left = available - OpeningSize - ClosingSize;
    _text.reserve(OpeningSize + ClosingSize + std::min(left, 3 * size));
    _text.append(Opening, OpeningSize);
    size_t i = 0;
    for (; i < size && left > 0; ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (isWhite(byte)) {
            _text += '_';
            left -= 1;
        } else if (byte >= 0x20 && byte < 0x7F && !encoding.escaped(data[i])) {
            _text += data[i];
            left -= 1;
        } else {
            // Room for the whole character is checked at its lead byte, so its continuation bytes,
            // which ask for 3 each, still fit.
            if (left < escapedLength(byte, size - i)) break;
            MimeHex escape(data[i]);
            _text.append(escape.data(), escape.size());
            left -= 3;
        }
    }
    // Reached for empty input too, so a loop over fill() must stop on false.
    if (i == 0) {
        _text.clear();
        return false;
    }
    _consumed = i;
    _text.append("?=", ClosingSize);
    return true;
}

} // namespace Quillmere::Filter
