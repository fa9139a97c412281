/*
 * Builds outgoing frame headers, and reads incoming ones in two steps. Required works out from the
 * buffered bytes how long the header is and what payload it declares; once it is complete and the
 * whole frame is buffered, Fragment points into those same bytes. The payload stays masked until
 * unmask() rewrites it in place.
 */
#include "httpd/wsframe.h"

#include <cstring>

namespace Quillmere::Httpd::WS {

Command::Command(unsigned char opcode, bool final, uint64_t size)
{
    _bytes[0] = static_cast<unsigned char>((opcode & 0x0f) | (final ? 0x80 : 0));
    if (size <= 125) {
        _bytes[1] = static_cast<unsigned char>(size);
        _size = 2;
    } else if (size <= 65535) {
        // For example, 300 is 0x012c, so the bytes are 126, 1 and 44.
        _bytes[1] = 126;
        _bytes[2] = static_cast<unsigned char>(size >> 8);
        _bytes[3] = static_cast<unsigned char>(size);
        _size = 4;
    } else {
        _bytes[1] = 127;
        for (int i = 0; i < 8; ++i) _bytes[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
        _size = 10;
    }
}

Required::Required(unsigned char const* data, size_t size)
{
    // The header size keeps its initial 2 here, which tells the caller how many bytes to wait for.
    if (size < 2) return;
    _masked = (data[1] & 0x80) != 0;
    unsigned char length = data[1] & 0x7f;
    size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    // A masked frame with length code 126 needs 2 + 2 + 4 = 8 bytes. This is set before the size
    // test so that an incomplete header still reports its full need.
    _header = 2 + extra + (_masked ? 4 : 0);
    if (size < _header) return;
    if (extra == 0) {
        _payload = length;
    } else {
        for (size_t i = 0; i < extra; ++i) _payload = (_payload << 8) | data[2 + i];
    }
    _complete = true;
}

Fragment::Fragment(char* frame, Required const& required)
    : _payload(frame + required.header()), _size(static_cast<size_t>(required.payload())),
      _opcode(static_cast<unsigned char>(frame[0] & 0x0f)),
      _reserved(static_cast<unsigned char>((static_cast<unsigned char>(frame[0]) >> 4) & 7)),
      _final((frame[0] & 0x80) != 0), _masked(required.masked())
{
    // The key is the last four bytes of the header, right before the payload.
    if (_masked) std::memcpy(_key, frame + required.header() - 4, 4);
}

void Fragment::unmask()
{
    if (_masked) WS::unmask(_payload, _size, _key);
}

void unmask(char* data, size_t size, unsigned char const key[4])
{
    // Eight bytes at a time: the key repeats every four bytes, so a word of
    // two keys lines up with every 8-byte step from the start.
    uint64_t wide;
    unsigned char pattern[8];
    std::memcpy(pattern, key, 4);
    std::memcpy(pattern + 4, key, 4);
    std::memcpy(&wide, pattern, 8);
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        word ^= wide;
        std::memcpy(data + at, &word, 8);
    }
    // The remaining bytes start at a multiple of 8, so at & 3 begins again at key byte 0.
    for (; at < size; ++at) data[at] = static_cast<char>(data[at] ^ key[at & 3]);
}

} // namespace Quillmere::Httpd::WS
