#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The pages of a TIFF as its directories describe them, read from the
// directories alone, before any library sees the bytes: each page's size
// and the layout its pixels are stored in (samples of a pixel, bits of a
// sample, the size of its strips or tiles), which tells what decoding it
// takes.
//
// The bytes are hostile: every offset and count is checked against them,
// the chain of directories is followed for a bounded number of pages, and
// a directory that names one of these tags twice, gives one a type or count
// that does not fit it, or lies outside the bytes makes the whole file
// unreadable (nullopt): a reader that took another of two values would
// decode what this did not see. Classic TIFF only (II*\0 or MM\0*), as the
// images read here are.
//
// A value; read() keeps nothing of the bytes. Thread safety: read() is a
// pure function.

namespace Quillmere::Image {

struct TiffPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Samples of a pixel (1 unless the directory says), and the most bits
    // any sample has.
    std::uint32_t samples = 1;
    std::uint32_t bits = 1;
    // How its pixels are compressed (1: not at all).
    std::uint32_t compression = 1;
    // The size of the pieces its pixels are stored in: a tile's, or a
    // strip's (the page's width, and its rows per strip or its height where
    // that is less).
    bool tiled = false;
    std::uint32_t pieceWidth = 0;
    std::uint32_t pieceHeight = 0;
};

class TiffPages {
public:
    // The first `most` pages of the TIFF in `size` bytes at `data`, in the
    // order its chain of directories gives; nullopt where the bytes are no
    // classic TIFF, a directory cannot be read whole (see above), a page has
    // no width or height, or the chain comes back to a directory it passed.
    static std::optional<std::vector<TiffPage>> read(void const* data, std::size_t size, std::size_t most);
};

} // namespace Quillmere::Image
