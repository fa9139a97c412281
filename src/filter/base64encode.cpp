#include "filter/base64encode.h"

namespace Quillmere::Filter {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The text of the group of three bytes at `in`, at `out`.
inline void group(unsigned char const* in, char* out)
{
    unsigned const bits = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | unsigned(in[2]);
    out[0] = Alphabet[(bits >> 18) & 63];
    out[1] = Alphabet[(bits >> 12) & 63];
    out[2] = Alphabet[(bits >> 6) & 63];
    out[3] = Alphabet[bits & 63];
}

// Text is passed on in blocks of this size (whole groups).
constexpr size_t Block = 4096;

} // namespace

Base64Encode::~Base64Encode()
{
    flush();
}

size_t Base64Encode::process(char const* data, size_t size, bool)
{
    auto const* in = reinterpret_cast<unsigned char const*>(data);
    size_t total = 0;
    char block[Block];
    size_t used = 0;
    // The held bytes and the first of this call make the first group.
    if (_count > 0 && _count + size >= 3) {
        unsigned char first[3] = {_held[0], _held[1], 0};
        size_t const taken = 3 - _count;
        for (size_t i = 0; i < taken; ++i) first[_count + i] = in[i];
        group(first, block);
        used = 4;
        in += taken;
        size -= taken;
        _count = 0;
    }
    if (_count == 0) {
        for (; size >= 3; in += 3, size -= 3) {
            if (used == Block) {
                total += _next->append(block, used, false);
                used = 0;
            }
            group(in, block + used);
            used += 4;
        }
    }
    if (used > 0) total += _next->append(block, used, false);
    // What is left of the last group waits for more.
    for (size_t i = 0; i < size; ++i) _held[_count++] = in[i];
    return total;
}

size_t Base64Encode::flush()
{
    size_t total = 0;
    if (_count > 0) {
        unsigned char last[3] = {_held[0], _count > 1 ? _held[1] : static_cast<unsigned char>(0), 0};
        char text[4];
        group(last, text);
        text[3] = '=';
        if (_count == 1) text[2] = '=';
        _count = 0;
        total += _next->append(text, 4, false);
    }
    return total + _next->flush();
}

} // namespace Quillmere::Filter
