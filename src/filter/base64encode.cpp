#include "filter/base64encode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace Quillmere::Filter {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every twelve bits, the first in the first byte.
constexpr std::array<std::array<char, 2>, 4096> makePairs()
{
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t bits = 0; bits < pairs.size(); ++bits) pairs[bits] = {Alphabet[bits >> 6], Alphabet[bits & 63]};
    return pairs;
}

constexpr auto Pairs = makePairs();

// The text of the group of three bytes at `in`, at `out`.
inline void group(unsigned char const* in, char* out)
{
    uint32_t const bits = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | uint32_t(in[2]);
    std::memcpy(out, Pairs[bits >> 12].data(), 2);
    std::memcpy(out + 2, Pairs[bits & 0xFFF].data(), 2);
}

// Text is passed on in blocks of this size (whole groups and line ends).
constexpr size_t Block = 4096;

// Collects the text of one call and passes it on block by block.
class Out {
public:
    explicit Out(Result* next) : _next(next) {}
    Out(Out const&) = delete;
    Out& operator=(Out const&) = delete;

    // Room for `size` more bytes, sending what is held when there is none.
    char* room(size_t size)
    {
        if (Block - _used < size) send();
        return _block + _used;
    }
    size_t left() const { return Block - _used; }
    void used(size_t size) { _used += size; }

    size_t done()
    {
        send();
        return _total;
    }

private:
    void send()
    {
        if (_used == 0) return;
        _total += _next->append(_block, _used, false);
        _used = 0;
    }

    Result* _next;
    size_t _total = 0;
    size_t _used = 0;
    char _block[Block];
};

} // namespace

Base64Encode::~Base64Encode()
{
    flush();
}

size_t Base64Encode::process(char const* data, size_t size, bool)
{
    auto const* in = reinterpret_cast<unsigned char const*>(data);
    Out out(_next);
    // Places the next `groups` groups at `in` (at most to the end of the
    // line), with the line end before them when the line is full.
    auto const place = [&](unsigned char const* from, size_t groups) {
        if (_width != 0 && _column == _width) {
            std::memcpy(out.room(2), "\r\n", 2);
            out.used(2);
            _column = 0;
        }
        if (_width != 0) groups = std::min(groups, (_width - _column) / 4);
        char* at = out.room(4);
        groups = std::min(groups, out.left() / 4);
        for (size_t i = 0; i < groups; ++i, from += 3, at += 4) group(from, at);
        out.used(4 * groups);
        _column += 4 * groups;
        return groups;
    };
    // The held bytes and the first of this call make the first group.
    if (_count > 0 && _count + size >= 3) {
        unsigned char first[3] = {_held[0], _held[1], 0};
        size_t const taken = 3 - _count;
        for (size_t i = 0; i < taken; ++i) first[_count + i] = in[i];
        place(first, 1);
        in += taken;
        size -= taken;
        _count = 0;
    }
    if (_count == 0) {
        while (size >= 3) {
            size_t const placed = place(in, size / 3);
            in += 3 * placed;
            size -= 3 * placed;
        }
    }
    size_t const total = out.done();
    // What is left of the last group waits for more.
    for (size_t i = 0; i < size; ++i) _held[_count++] = in[i];
    return total;
}

size_t Base64Encode::flush()
{
    size_t total = 0;
    if (_count > 0) {
        unsigned char last[3] = {_held[0], _count > 1 ? _held[1] : static_cast<unsigned char>(0), 0};
        char text[6] = {'\r', '\n'};
        char* const at = text + 2;
        group(last, at);
        at[3] = '=';
        if (_count == 1) at[2] = '=';
        _count = 0;
        bool const broken = _width != 0 && _column == _width;
        _column = broken ? 4 : _column + 4;
        total += _next->append(broken ? text : at, broken ? 6 : 4, false);
    }
    return total + _next->flush();
}

} // namespace Quillmere::Filter
