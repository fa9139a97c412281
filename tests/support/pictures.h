#pragma once

// Pictures made by the tests: bitmaps of any size from a few bytes, for
// tests of what reading a picture takes. Header-only, of no library's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport::Pictures {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& out, unsigned value)
{
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}

inline void put32(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// A Windows bitmap with a 40-byte info header (all numbers little-endian).
inline Bytes bitmap(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned compression,
                    Bytes const& palette, Bytes const& pixels)
{
    Bytes out = {'B', 'M'};
    std::uint32_t offset = 14 + 40 + palette.size();
    put32(out, offset + pixels.size());
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, width);
    put32(out, height);
    put16(out, 1);
    put16(out, bits);
    put32(out, compression);
    put32(out, pixels.size());
    put32(out, 2835);
    put32(out, 2835);
    put32(out, palette.size() / 4);
    put32(out, 0);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// An 8-bit run-length bitmap of any size from a few bytes: its data is only
// the end-of-bitmap code (00 01), so every pixel takes colour 0. The zeros
// after it are what a reader expects at least for such a size (a 256th of a
// plain bitmap).
inline Bytes runLengthBitmap(std::uint32_t width, std::uint32_t height)
{
    Bytes data = {0, 1};
    data.resize(2 + static_cast<std::size_t>(width) * height / 256 + 1024, 0);
    return bitmap(width, height, 8, 1, {0, 0, 0xff, 0, 0xff, 0, 0, 0}, data);
}

} // namespace TestSupport::Pictures
