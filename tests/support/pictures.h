#pragma once

// Pictures made by the tests, for tests of what measuring a picture takes:
// bitmaps of any size from a few bytes, and pictures of every format the
// daemon reads, laid out by hand after each format's description, many of
// shapes that take the most to decode or that tell a reader one thing in
// their headers and another in their data. Of no library's
// (pictures.cpp, in the tests' support library).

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

// An icon whose entries are the PNGs `pngs`: an icon's PNG may be of any
// size, whatever its directory says (0 by 0 there stands for 256).
Bytes icon(std::vector<Bytes> const& pngs);

// `size` zero bytes in zlib's format: one block of deflate's fixed codes, a
// literal 0 and then copies of 258 bytes from one byte back (13 bits each).
Bytes deflatedZeros(std::size_t size);

// `size` zero bytes in zlib's format at some 1,000 to 1: one block of
// codes of its own in which a copy of 258 bytes from one byte back takes
// two bits (what a compressor makes of a long run).
Bytes denselyDeflatedZeros(std::uint64_t size);

// A PNG of 16 by 16 black pixels with `count` chunks of `type` before its
// data, each `head` and then `inflated` zeros deflated
// (denselyDeflatedZeros()): texts (zTXt, iTXt) and a colour profile (iCCP)
// that inflate to gigabytes from a few megabytes.
Bytes pngCarrying(char const* type, Bytes const& head, std::uint64_t inflated, unsigned count = 1);

// A progressive grey JPEG of `width` by `height` of one DC scan, every
// block's difference one bit: a decoder keeps every block's coefficients
// (128 bytes) until the last scan, for a stream of a bit a block.
Bytes progressiveGreyJpeg(std::uint32_t width, std::uint32_t height);

// A TIFF of `width` by `height` black RGB pixels with `samples` - 3 extra
// samples, each of `bits` bits, in one deflated strip.
// REQUIRES: samples >= 6 (both sample tables lie outside the directory).
Bytes tiffInOneStrip(std::uint32_t width, std::uint32_t height, unsigned samples, unsigned bits);

// A GIF whose frames are `widths[i]` by 1 pixels of colour 0, each shown a
// tenth of a second. Each pixel's code follows a clear code of its own, so
// that every code stays 3 bits wide.
Bytes gifOfFrames(std::vector<unsigned> const& widths);

// A TIFF whose pages are `widths[i]` by 1 black pixels of 8-bit grey, each
// in one uncompressed strip of the same zero bytes.
Bytes tiffOfPages(std::vector<unsigned> const& widths);

// `value` as four bytes, the highest first.
void putBig32(Bytes& out, std::uint32_t value);

// A PNG chunk, with its CRC-32 (the polynomial of ISO 3309, bit by bit).
void pngChunk(Bytes& out, char const* type, Bytes const& data);

// A PNG of `width` by 1 black pixels of 8-bit grey.
Bytes pngOfWidth(unsigned width);

// A PNG of `width` by `height` black pixels of 8-bit grey.
Bytes pngOfSize(std::uint32_t width, std::uint32_t height);

// The data of a PNG's IHDR chunk for `width` by `height` pixels of 8-bit
// grey.
Bytes pngHeader(std::uint32_t width, std::uint32_t height);

// An icon whose entries are PNGs of `widths[i]` by 1 pixels.
Bytes iconOfFrames(std::vector<unsigned> const& widths);

// `value` as three bytes, the lowest first.
void put24(Bytes& out, std::uint32_t value);

// A RIFF chunk: its length, then its data padded to an even length.
void riffChunk(Bytes& out, char const* type, Bytes const& data);

// A lossless WebP bitstream of `width` by `height` pixels of one colour: no
// transform, no colour cache, and a single symbol in each of its five prefix
// codes.
Bytes lossless(unsigned width, unsigned height);

// A WebP of `body`'s chunks.
Bytes riff(Bytes const& body);

// A still lossless WebP of `width` by `height` pixels.
Bytes losslessWebp(unsigned width, unsigned height);

// The extended header of a canvas of `width` by `height` with `flags`.
Bytes extended(unsigned flags, std::uint32_t width, std::uint32_t height);

// A still lossy WebP of `width` by `height` pixels with its alpha in a
// lossless bitstream of its own, the shape whose ping takes the most a
// pixel. The key frame's partitions are all zeros: a boolean decoder reading
// zeros reads every decision as 0 whatever its probability, which makes each
// macroblock predicted from its neighbours with no coefficients. A
// macroblock reads about a byte of the first partition and less than two of
// the second; these hold twice that. The alpha has transforms (green
// subtracted, cross colour, predictor) that the decoder undoes.
Bytes lossyWithAlpha(unsigned width, unsigned height);

// An animated WebP on a canvas of `width` by `height` whose frames are
// `widths[i]` by 1 pixels at its top left, each shown a tenth of a second,
// with its Exif after them (where its writers put it).
Bytes webpOnCanvas(std::uint32_t width, std::uint32_t height, std::vector<unsigned> const& widths);

// An animated WebP of `count` frames of `width` by `height` pixels of one
// colour, each filling its canvas: a few bytes a frame, each decoded whole.
Bytes webpOfLargeFrames(std::uint32_t width, std::uint32_t height, unsigned count);

// An animated WebP whose frames are `widths[i]` by 1 pixels, on a canvas as
// wide as the widest.
Bytes webpOfFrames(std::vector<unsigned> const& widths);

// `count` zero bytes in GIF's LZW codes (the least code size 2), and in
// TIFF's: a few KB for megabytes (see pictures.cpp).
Bytes gifLzwZeros(std::uint64_t count);
Bytes tiffLzwZeros(std::uint64_t count);

// A GIF that shows a reader one frame of 1 by 1 and hides a frame of
// `width` by `height` in that frame's data: whoever skips the frame's
// sub-blocks by their lengths sees one frame; whoever decodes its codes and
// then looks for the next frame from the byte after the end code finds the
// hidden one, whose sub-blocks are the outer frame's.
Bytes gifHidingAFrame(std::uint32_t width, std::uint32_t height);

// The layout of a TIFF of black pixels: its size, samples of a pixel and
// bits of a sample, compression (1 none, 5 LZW, 7 JPEG: `jpeg` is each
// strip's data, 6 old-style JPEG: `jpeg` is its interchange stream, 8
// deflate), photometric interpretation (1 grey, 2 RGB, 3
// palette, 5 CMYK; samples beyond its colours are extra), rows per strip (0:
// one strip), or the size of its tiles, and whether the samples of a pixel
// lie together (planar 1) or each in planes of its own (2).
struct TiffLayout {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    unsigned samples = 1;
    unsigned bits = 8;
    unsigned compression = 1;
    unsigned photometric = 1;
    std::uint32_t rowsPerStrip = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    unsigned planar = 1;
    Bytes jpeg = {};
};

// A TIFF of one page of `layout`.
Bytes tiff(TiffLayout const& layout);

// A picture whose decode runs away beneath the pixel caches, in the
// libraries under MagickWand, of a megabyte or two; the width it has where a
// library gives up what it cannot have and reads it all the same.
struct Runaway {
    char const* name;
    Bytes bytes;
    std::uint32_t width;
};

// Such pictures: texts (zTXt, iTXt) and a colour profile (iCCP) that
// inflate to a gigabyte, in a PNG and in an icon's entry (500 MB), a TIFF
// of 16000 by 8 whose JPEG strip (new style and old) makes its decoder keep
// the coefficients of 16000 by 65500 pixels, and a progressive JPEG of
// 16000 by 16000 that does so by itself.
std::vector<Runaway> runaways();

// A picture whose headers tell a reader less than its frames hold, so that
// a reader's ping sees one thing and its read another, or whose ping
// decodes what a small file says it holds; the name says how.
struct Liar {
    char const* name;
    Bytes bytes;
};

// Such pictures of every format MagickWand reads here, each hiding or
// claiming pixels of 4000 by 4000 (160 MB in ImageMagick's cache) or more;
// `greyJpeg` is a grey JPEG of 1000 by 1000 (the TIFF's hidden strip).
std::vector<Liar> liars(Bytes const& greyJpeg);

} // namespace TestSupport::Pictures
