// The pictures the tests make (see pictures.h).

#include "support/pictures.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace TestSupport::Pictures {

namespace {

// Bits packed from the least significant of each byte on, as deflate packs
// them.
class Bits {
public:
    explicit Bits(Bytes& out) : _out(out) {}

    // `count` bits of `value`, its lowest first (deflate's numbers).
    void number(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }

    // A Huffman code of `count` bits, its highest first.
    void code(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }

    // Pads the last byte with zeros.
    void flush()
    {
        if (_used != 0) _out.push_back(_byte);
        _byte = 0;
        _used = 0;
    }

private:
    void bit(unsigned value)
    {
        _byte |= value << _used;
        if (++_used == 8) flush();
    }

    Bytes& _out;
    unsigned _byte = 0;
    int _used = 0;
};

// Bits packed from the most significant of each byte on, as TIFF's LZW
// packs them.
class HighBits {
public:
    explicit HighBits(Bytes& out) : _out(out) {}

    void code(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            _byte |= ((value >> i) & 1) << (7 - _used);
            if (++_used == 8) flush();
        }
    }

    void flush()
    {
        if (_used != 0) _out.push_back(_byte);
        _byte = 0;
        _used = 0;
    }

private:
    Bytes& _out;
    unsigned _byte = 0;
    int _used = 0;
};

// `count` zero bytes in LZW codes, the few that a run of one value takes:
// after a clear code, a literal 0 and then the code the decoder is making
// as it reads it (the string of the code before and its own first byte),
// so that each code stands for one byte more than the one before; a clear
// code again before the table is full, and the end code last. GIF's LZW
// (`tiff` false) packs the codes from the lowest bit, with codes of
// `rootBits` + 1 bits at first, one bit wider once the next code to make
// needs it; TIFF's (`rootBits` 8) from the highest, one bit wider a code
// earlier. `emit` takes each code and its width.
template <typename Emit>
void lzwZeros(std::uint64_t count, unsigned rootBits, bool tiff, Emit const& emit)
{
    std::uint32_t const clear = 1u << rootBits;
    std::uint32_t const end = clear + 1;
    // Cleared a little before the table's last code: the decoders differ
    // on what a full table does.
    std::uint32_t const last = tiff ? 4093 : 4095;
    std::uint64_t left = count;
    int width = rootBits + 1;
    do {
        width = rootBits + 1;
        std::uint32_t next = clear + 2;
        emit(clear, width);
        if (left == 0) break;
        emit(0, width);
        --left;
        std::uint64_t length = 2;
        while (left > 0 && next < last) {
            std::uint32_t code = 0;
            if (left >= length) {
                code = clear + 2 + std::uint32_t(length - 2);
                left -= length++;
            } else {
                // The rest: a shorter string made before.
                code = left == 1 ? 0 : clear + 2 + std::uint32_t(left - 2);
                left = 0;
            }
            emit(code, width);
            ++next;
            std::uint32_t const widen = tiff ? (1u << width) - 1 : 1u << width;
            if (next == widen && width < 12) ++width;
        }
    } while (left > 0);
    emit(end, width);
}

// Five prefix codes of a lossless WebP image, each of a single 8-bit symbol
// 0, so that its pixels take no bits at all.
void singleSymbolCodes(Bits& bits)
{
    for (int code = 0; code < 5; ++code) {
        bits.number(1, 1);  // simple
        bits.number(0, 1);  // one symbol
        bits.number(1, 1);  // of 8 bits
        bits.number(0, 8);
    }
}

} // namespace

// An icon whose entries are the PNGs `pngs`: an icon's PNG may be of any
// size, whatever its directory says (0 by 0 there stands for 256).
Bytes icon(std::vector<Bytes> const& pngs)
{
    Bytes out = {0, 0, 1, 0};
    put16(out, pngs.size());
    std::uint32_t offset = 6 + 16 * pngs.size();
    for (auto const& png : pngs) {
        out.insert(out.end(), {0, 0, 0, 0, 1, 0, 32, 0});
        put32(out, png.size());
        put32(out, offset);
        offset += png.size();
    }
    for (auto const& png : pngs) out.insert(out.end(), png.begin(), png.end());
    return out;
}

// `size` zero bytes in zlib's format: one block of deflate's fixed codes, a
// literal 0 and then copies of 258 bytes from one byte back (13 bits each).
Bytes deflatedZeros(std::size_t size)
{
    Bytes out = {0x78, 0x01};
    Bits bits(out);
    bits.number(1, 1);  // the last block
    bits.number(1, 2);  // of fixed codes
    std::size_t left = size;
    auto literal = [&] {
        bits.code(0x30, 8);
        --left;
    };
    if (left > 0) literal();
    for (; left >= 258; left -= 258) {
        bits.code(0xc5, 8);  // length 258
        bits.code(0, 5);     // distance 1
    }
    while (left > 0) literal();
    bits.code(0, 7);  // end of block
    bits.flush();
    // Adler-32 of zeros: its sum of bytes stays 1, its sum of sums is the count.
    std::uint32_t const adler = (static_cast<std::uint32_t>(size % 65521) << 16) | 1;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((adler >> shift) & 0xff);
    return out;
}

Bytes denselyDeflatedZeros(std::uint64_t size)
{
    Bytes out = {0x78, 0x01};
    Bits bits(out);
    bits.number(1, 1);   // the last block
    bits.number(2, 2);   // of codes of its own
    bits.number(29, 5);  // 286 literal and length codes
    bits.number(0, 5);   // one distance code
    bits.number(14, 4);  // 18 code length codes
    // The code lengths of the code length codes, in their order (16, 17,
    // 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1): 0, 1, 2 and 18
    // two bits each (codes 00, 01, 10 and 11), the rest unused.
    for (unsigned const length : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) bits.number(length, 3);
    auto const zeros = [&](unsigned count) {
        bits.code(3, 2);  // 18: count zero lengths
        bits.number(count - 11, 7);
    };
    // Literal 0 and the end two bits each, length 258 one bit; distance 1
    // one bit: a copy of 258 bytes takes two bits.
    bits.code(2, 2);  // literal 0: length 2
    zeros(138);
    zeros(117);       // literals 1 to 255
    bits.code(2, 2);  // end of block: length 2
    zeros(28);        // lengths 3 to 257
    bits.code(1, 2);  // length 258: length 1
    bits.code(1, 2);  // distance 1: length 1
    // Literal codes: 258 is 0, literal 0 is 10, the end 11; distance 1 is 0.
    std::uint64_t left = size;
    if (left > 0) {
        bits.code(2, 2);
        --left;
    }
    for (; left >= 258; left -= 258) bits.code(0, 2);
    for (; left > 0; --left) bits.code(2, 2);
    bits.code(3, 2);
    bits.flush();
    std::uint32_t const adler = (static_cast<std::uint32_t>(size % 65521) << 16) | 1;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((adler >> shift) & 0xff);
    return out;
}

Bytes pngCarrying(char const* type, Bytes const& head, std::uint64_t inflated, unsigned count)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    pngChunk(out, "IHDR", pngHeader(16, 16));
    Bytes data = head;
    Bytes const zeros = denselyDeflatedZeros(inflated);
    data.insert(data.end(), zeros.begin(), zeros.end());
    for (unsigned i = 0; i < count; ++i) pngChunk(out, type, data);
    pngChunk(out, "IDAT", deflatedZeros(17 * 16));
    pngChunk(out, "IEND", {});
    return out;
}

Bytes progressiveGreyJpeg(std::uint32_t width, std::uint32_t height)
{
    auto const big16 = [](Bytes& out, unsigned value) {
        out.push_back((value >> 8) & 0xff);
        out.push_back(value & 0xff);
    };
    Bytes out = {0xff, 0xd8};
    // One quantisation table of ones.
    out.insert(out.end(), {0xff, 0xdb, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    // A progressive frame of one component, sampled 1 by 1.
    out.insert(out.end(), {0xff, 0xc2, 0x00, 0x0b, 0x08});
    big16(out, height);
    big16(out, width);
    out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
    // A DC table of one code, one bit long, for a difference of 0.
    out.insert(out.end(), {0xff, 0xc4, 0x00, 0x14, 0x00, 0x01});
    out.insert(out.end(), 15, 0);
    out.push_back(0x00);
    // The first DC scan: every block's difference a single 0 bit.
    out.insert(out.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    std::uint64_t const blocks = ((std::uint64_t(width) + 7) / 8) * ((std::uint64_t(height) + 7) / 8);
    out.insert(out.end(), (blocks + 7) / 8, 0);
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

// A TIFF of `width` by `height` black RGB pixels with `samples` - 3 extra
// samples, each of `bits` bits, in one deflated strip.
// REQUIRES: samples >= 6 (both sample tables lie outside the directory).
Bytes tiffInOneStrip(std::uint32_t width, std::uint32_t height, unsigned samples, unsigned bits)
{
    Bytes strip = deflatedZeros(std::size_t(width) * height * samples * bits / 8);
    std::uint32_t const stripSize = strip.size();
    if (strip.size() % 2 != 0) strip.push_back(0);  // tables start on even offsets
    std::uint32_t const bitsTable = 8 + strip.size();
    std::uint32_t const extraTable = bitsTable + 2 * samples;
    std::uint32_t const directory = extraTable + 2 * (samples - 3);

    Bytes out = {'I', 'I', 42, 0};
    put32(out, directory);
    out.insert(out.end(), strip.begin(), strip.end());
    for (unsigned i = 0; i < samples; ++i) put16(out, bits);
    for (unsigned i = 3; i < samples; ++i) put16(out, 0);  // unspecified

    enum Type : unsigned { shortType = 3, longType = 4 };
    struct Entry {
        unsigned tag;
        Type type;
        std::uint32_t count;
        std::uint32_t value;
    } const entries[] = {
        {256, longType, 1, width},
        {257, longType, 1, height},
        {258, shortType, samples, bitsTable},
        {259, shortType, 1, 8},  // deflate
        {262, shortType, 1, 2},  // RGB
        {273, longType, 1, 8},
        {277, shortType, 1, samples},
        {278, longType, 1, height},
        {279, longType, 1, stripSize},
        {284, shortType, 1, 1},  // samples of a pixel together
        {338, shortType, samples - 3, extraTable},
    };
    put16(out, std::size(entries));
    for (auto const& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        put32(out, e.value);  // a single short lies in the lower half
    }
    put32(out, 0);
    return out;
}

// A GIF whose frames are `widths[i]` by 1 pixels of colour 0, each shown a
// tenth of a second. Each pixel's code follows a clear code of its own, so
// that every code stays 3 bits wide.
Bytes gifOfFrames(std::vector<unsigned> const& widths)
{
    Bytes out = Bytes{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, *std::max_element(widths.begin(), widths.end()));
    put16(out, 1);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff});  // two colours
    for (unsigned const width : widths) {
        out.insert(out.end(), {0x21, 0xf9, 4, 0, 10, 0, 0, 0});
        out.push_back(0x2c);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, 1);
        out.push_back(0);
        Bytes codes;
        Bits bits(codes);
        for (unsigned i = 0; i < width; ++i) {
            bits.number(4, 3);  // clear
            bits.number(0, 3);
        }
        bits.number(5, 3);  // end of information
        bits.flush();
        out.push_back(2);  // the codes' least size
        out.push_back(codes.size());
        out.insert(out.end(), codes.begin(), codes.end());
        out.push_back(0);
    }
    out.push_back(0x3b);
    return out;
}

// A TIFF whose pages are `widths[i]` by 1 black pixels of 8-bit grey, each
// in one uncompressed strip of the same zero bytes.
Bytes tiffOfPages(std::vector<unsigned> const& widths)
{
    std::uint32_t const strip = *std::max_element(widths.begin(), widths.end());
    Bytes out = {'I', 'I', 42, 0};
    put32(out, 8 + strip + strip % 2);
    out.resize(8 + strip + strip % 2, 0);
    for (std::size_t page = 0; page < widths.size(); ++page) {
        std::uint32_t const directory = out.size();
        struct Entry {
            unsigned tag;
            unsigned type;  // 3 short, 4 long
            std::uint32_t value;
        } const entries[] = {
            {256, 4, widths[page]}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1},
            {262, 3, 1},  // black is zero
            {273, 4, 8}, {278, 4, 1}, {279, 4, widths[page]},
        };
        put16(out, std::size(entries));
        for (auto const& e : entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, 1);
            put32(out, e.value);
        }
        put32(out, page + 1 < widths.size() ? directory + 2 + 12 * std::size(entries) + 4 : 0);
    }
    return out;
}

void putBig32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xff);
}

// A PNG chunk, with its CRC-32 (the polynomial of ISO 3309, bit by bit).
void pngChunk(Bytes& out, char const* type, Bytes const& data)
{
    putBig32(out, data.size());
    std::size_t const start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = start; i < out.size(); ++i) {
        crc ^= out[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    putBig32(out, ~crc);
}

// A PNG of `width` by 1 black pixels of 8-bit grey.
Bytes pngOfWidth(unsigned width) { return pngOfSize(width, 1); }

Bytes pngHeader(std::uint32_t width, std::uint32_t height)
{
    Bytes header;
    putBig32(header, width);
    putBig32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    return header;
}

Bytes pngOfSize(std::uint32_t width, std::uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    pngChunk(out, "IHDR", pngHeader(width, height));
    // Each row a filter byte, then its pixels.
    pngChunk(out, "IDAT", deflatedZeros((std::size_t(width) + 1) * height));
    pngChunk(out, "IEND", {});
    return out;
}

// An icon whose entries are PNGs of `widths[i]` by 1 pixels.
Bytes iconOfFrames(std::vector<unsigned> const& widths)
{
    std::vector<Bytes> pngs;
    for (unsigned const width : widths) pngs.push_back(pngOfWidth(width));
    return icon(pngs);
}

void put24(Bytes& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    out.push_back(value >> 16);
}

// A RIFF chunk: its length, then its data padded to an even length.
void riffChunk(Bytes& out, char const* type, Bytes const& data)
{
    out.insert(out.end(), type, type + 4);
    put32(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
}

// A lossless WebP bitstream of `width` by `height` pixels of one colour: no
// transform, no colour cache, and a single symbol in each of its five prefix
// codes.
Bytes lossless(unsigned width, unsigned height)
{
    Bytes out = {0x2f};
    Bits bits(out);
    bits.number(width - 1, 14);
    bits.number(height - 1, 14);
    bits.number(0, 1);  // no alpha
    bits.number(0, 3);  // version
    bits.number(0, 1);  // no transform
    bits.number(0, 1);  // no colour cache
    bits.number(0, 1);  // one set of prefix codes
    singleSymbolCodes(bits);
    bits.flush();
    return out;
}

// A WebP of `body`'s chunks.
Bytes riff(Bytes const& body)
{
    Bytes out = Bytes{'R', 'I', 'F', 'F'};
    put32(out, 4 + body.size());
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A still lossless WebP of `width` by `height` pixels.
Bytes losslessWebp(unsigned width, unsigned height)
{
    Bytes body;
    riffChunk(body, "VP8L", lossless(width, height));
    return riff(body);
}

// The extended header of a canvas of `width` by `height` with `flags`.
Bytes extended(unsigned flags, std::uint32_t width, std::uint32_t height)
{
    Bytes canvas = {static_cast<unsigned char>(flags), 0, 0, 0};
    put24(canvas, width - 1);
    put24(canvas, height - 1);
    return canvas;
}

// A still lossy WebP of `width` by `height` pixels with its alpha in a
// lossless bitstream of its own, the shape whose ping takes the most a
// pixel. The key frame's partitions are all zeros: a boolean decoder reading
// zeros reads every decision as 0 whatever its probability, which makes each
// macroblock predicted from its neighbours with no coefficients. A
// macroblock reads about a byte of the first partition and less than two of
// the second; these hold twice that. The alpha has transforms (green
// subtracted, cross colour, predictor) that the decoder undoes.
Bytes lossyWithAlpha(unsigned width, unsigned height)
{
    Bytes alpha = {1};  // no filter, lossless
    Bits bits(alpha);
    auto const transform = [&](unsigned type, bool image) {
        bits.number(1, 1);
        bits.number(type, 2);
        if (!image) return;
        bits.number(0, 3);  // blocks of 4 by 4
        bits.number(0, 1);  // no colour cache
        singleSymbolCodes(bits);
    };
    transform(2, false);  // green subtracted
    transform(1, true);   // cross colour
    transform(0, true);   // predictor
    bits.number(0, 1);    // no more transforms
    bits.number(0, 1);    // no colour cache
    bits.number(0, 1);    // one set of prefix codes
    singleSymbolCodes(bits);
    bits.flush();

    std::size_t const macroblocks = std::size_t((width + 15) / 16) * ((height + 15) / 16);
    std::uint32_t const first = 64 + 2 * macroblocks;  // the frame's header first
    std::uint32_t const tag = 1u << 4 | first << 5;    // a key frame, shown
    Bytes frame = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                   static_cast<unsigned char>(tag >> 16), 0x9d, 0x01, 0x2a};
    put16(frame, width);
    put16(frame, height);
    frame.resize(frame.size() + first + 64 + 4 * macroblocks, 0);

    Bytes body;
    riffChunk(body, "VP8X", extended(0x10, width, height));  // alpha
    riffChunk(body, "ALPH", alpha);
    riffChunk(body, "VP8 ", frame);
    return riff(body);
}

// An animated WebP on a canvas of `width` by `height` whose frames are
// `widths[i]` by 1 pixels at its top left, each shown a tenth of a second,
// with its Exif after them (where its writers put it).
Bytes webpOnCanvas(std::uint32_t width, std::uint32_t height, std::vector<unsigned> const& widths)
{
    Bytes body;
    riffChunk(body, "VP8X", extended(0x02 | 0x08, width, height));  // animation, Exif
    riffChunk(body, "ANIM", {0xff, 0xff, 0xff, 0xff, 0, 0});         // white, looping
    for (unsigned const frameWidth : widths) {
        Bytes frame;
        put24(frame, 0);
        put24(frame, 0);
        put24(frame, frameWidth - 1);
        put24(frame, 0);
        put24(frame, 100);
        frame.push_back(0);
        riffChunk(frame, "VP8L", lossless(frameWidth, 1));
        riffChunk(body, "ANMF", frame);
    }
    riffChunk(body, "EXIF", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // no entries
    return riff(body);
}

Bytes webpOfLargeFrames(std::uint32_t width, std::uint32_t height, unsigned count)
{
    Bytes frame;
    put24(frame, 0);
    put24(frame, 0);
    put24(frame, width - 1);
    put24(frame, height - 1);
    put24(frame, 100);
    frame.push_back(0);
    riffChunk(frame, "VP8L", lossless(width, height));
    Bytes body;
    riffChunk(body, "VP8X", extended(0x02, width, height));  // animation
    riffChunk(body, "ANIM", {0xff, 0xff, 0xff, 0xff, 0, 0});
    for (unsigned i = 0; i < count; ++i) riffChunk(body, "ANMF", frame);
    return riff(body);
}

// An animated WebP whose frames are `widths[i]` by 1 pixels, on a canvas as
// wide as the widest.
Bytes webpOfFrames(std::vector<unsigned> const& widths)
{
    return webpOnCanvas(*std::max_element(widths.begin(), widths.end()), 1, widths);
}

Bytes gifLzwZeros(std::uint64_t count)
{
    Bytes out;
    Bits bits(out);
    lzwZeros(count, 2, false, [&](std::uint32_t code, int width) { bits.number(code, width); });
    bits.flush();
    return out;
}

Bytes tiffLzwZeros(std::uint64_t count)
{
    Bytes out;
    HighBits bits(out);
    lzwZeros(count, 8, true, [&](std::uint32_t code, int width) { bits.code(code, width); });
    bits.flush();
    return out;
}

Bytes gifHidingAFrame(std::uint32_t width, std::uint32_t height)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, 1);
    put16(out, 1);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff});  // two colours
    // The frame of 1 by 1: its descriptor, the codes' least size (2), and
    // a sub-block of its codes: clear, 0, end (3 bits each).
    out.push_back(0x2c);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.push_back(0);
    out.push_back(2);
    out.insert(out.end(), {2, 0x44, 0x01});
    // Its next sub-blocks: the hidden frame's descriptor and least code
    // size, then its codes in sub-blocks that are the outer frame's too.
    Bytes hidden = {0x2c};
    put16(hidden, 0);
    put16(hidden, 0);
    put16(hidden, width);
    put16(hidden, height);
    hidden.push_back(0);
    hidden.push_back(2);
    out.push_back(hidden.size());
    out.insert(out.end(), hidden.begin(), hidden.end());
    Bytes const codes = gifLzwZeros(std::uint64_t(width) * height);
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        std::size_t const size = std::min<std::size_t>(255, codes.size() - at);
        out.push_back(size);
        out.insert(out.end(), codes.begin() + at, codes.begin() + at + size);
    }
    out.push_back(0);
    out.push_back(0x3b);
    return out;
}

Bytes tiff(TiffLayout const& layout)
{
    bool const tiled = layout.tileWidth != 0;
    std::uint64_t const across = tiled ? layout.tileWidth : layout.width;
    std::uint64_t const rows = tiled ? layout.tileHeight
                                     : layout.rowsPerStrip != 0 ? std::min(layout.rowsPerStrip, layout.height)
                                                                : layout.height;
    unsigned const planes = layout.planar == 2 ? layout.samples : 1;
    unsigned const together = layout.planar == 2 ? 1 : layout.samples;
    std::uint64_t const rowBytes = (across * together * layout.bits + 7) / 8;
    std::uint64_t const pieceBytes = rowBytes * rows;
    std::uint64_t const down = (layout.height + rows - 1) / rows;
    std::uint64_t const side = tiled ? (layout.width + across - 1) / across : 1;
    std::uint64_t const pieces = down * side * planes;

    // Every strip or tile is the same zeros, each stored on its own (a
    // reader may compare their lengths together with the file's).
    Bytes piece;
    switch (layout.compression) {
    case 1: piece.assign(pieceBytes, 0); break;
    case 5: piece = tiffLzwZeros(pieceBytes); break;
    case 8: piece = deflatedZeros(pieceBytes); break;
    case 6:
    case 7: piece = layout.jpeg; break;
    }
    Bytes out = {'I', 'I', 42, 0};
    put32(out, 0);  // the directory's offset, below
    std::vector<std::uint32_t> offsets;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        offsets.push_back(out.size());
        out.insert(out.end(), piece.begin(), piece.end());
        if (out.size() % 2 != 0) out.push_back(0);
    }
    // The tables that do not fit in an entry, each on an even offset.
    auto table = [&](std::vector<std::uint32_t> const& values, bool shorts) {
        std::uint32_t const at = out.size();
        for (std::uint32_t const value : values) shorts ? put16(out, value) : put32(out, value);
        if (out.size() % 2 != 0) out.push_back(0);
        return at;
    };
    struct Entry {
        unsigned tag;
        unsigned type;  // 3 short, 4 long
        std::uint32_t count;
        std::uint32_t value;
    };
    std::vector<Entry> entries;
    // A value of `count` shorts or longs: in the entry where it fits (four
    // bytes), else in a table.
    auto add = [&](unsigned tag, unsigned type, std::vector<std::uint32_t> const& values) {
        std::uint32_t const count = values.size();
        if (count * (type == 3 ? 2 : 4) <= 4) {
            std::uint32_t packed = values[0];
            if (type == 3 && count == 2) packed |= values[1] << 16;
            entries.push_back({tag, type, count, packed});
        } else {
            entries.push_back({tag, type, count, table(values, type == 3)});
        }
    };
    add(256, 4, {layout.width});
    add(257, 4, {layout.height});
    add(258, 3, std::vector<std::uint32_t>(layout.samples, layout.bits));
    add(259, 3, {layout.compression});
    add(262, 3, {layout.photometric});
    if (!tiled) add(273, 4, offsets);
    add(277, 3, {layout.samples});
    if (!tiled) add(278, 4, {static_cast<std::uint32_t>(rows)});
    if (!tiled) add(279, 4, std::vector<std::uint32_t>(pieces, static_cast<std::uint32_t>(piece.size())));
    add(284, 3, {layout.planar});
    if (layout.photometric == 3) add(320, 3, std::vector<std::uint32_t>(3u << layout.bits, 0));
    if (tiled) {
        add(322, 4, {layout.tileWidth});
        add(323, 4, {layout.tileHeight});
        add(324, 4, offsets);
        add(325, 4, std::vector<std::uint32_t>(pieces, static_cast<std::uint32_t>(piece.size())));
    }
    // Old-style JPEG names its stream apart, as one interchange format.
    if (layout.compression == 6 && !offsets.empty()) {
        add(513, 4, {offsets[0]});
        add(514, 4, {static_cast<std::uint32_t>(piece.size())});
    }
    unsigned const colours = layout.photometric == 2 ? 3 : layout.photometric == 5 ? 4 : 1;
    if (layout.samples > colours) add(338, 3, std::vector<std::uint32_t>(layout.samples - colours, 0));
    std::uint32_t const directory = out.size();
    for (int i = 0; i < 4; ++i) out[4 + i] = (directory >> (8 * i)) & 0xff;
    put16(out, entries.size());
    for (Entry const& entry : entries) {
        put16(out, entry.tag);
        put16(out, entry.type);
        put32(out, entry.count);
        put32(out, entry.value);
    }
    put32(out, 0);
    return out;
}

std::vector<Runaway> runaways()
{
    std::uint64_t const gigabyte = 1000 * 1000 * 1000;
    Bytes const comment = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    Bytes const international = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0};
    Bytes const profile = {'i', 'c', 'c', 0, 0};
    Bytes const jpeg = progressiveGreyJpeg(16000, 65500);
    TiffLayout newStyle{16000, 8, 1, 8, 7, 1};
    newStyle.jpeg = jpeg;
    TiffLayout oldStyle{16000, 8, 1, 8, 6, 1};
    oldStyle.jpeg = jpeg;
    return {
        {"PNG whose zTXt inflates to 1 GB", pngCarrying("zTXt", comment, gigabyte), 16},
        {"PNG whose iTXt inflates to 1 GB", pngCarrying("iTXt", international, gigabyte), 16},
        {"PNG whose iCCP inflates to 1 GB", pngCarrying("iCCP", profile, gigabyte), 16},
        {"icon whose PNG's zTXt inflates to 500 MB", icon({pngCarrying("zTXt", comment, gigabyte / 2)}), 16},
        {"TIFF of 16000 by 8 whose JPEG is 16000 by 65500", tiff(newStyle), 16000},
        {"TIFF of 16000 by 8 whose old-style JPEG is 16000 by 65500", tiff(oldStyle), 16000},
        {"progressive JPEG of 16000 by 16000", progressiveGreyJpeg(16000, 16000), 16000},
    };
}

std::vector<Liar> liars(Bytes const& greyJpeg)
{
    Bytes const one = bitmap(1, 1, 24, 0, {}, Bytes(4, 0));
    Bytes const large = runLengthBitmap(4000, 4000);
    Bytes bitmaps = one;
    bitmaps.insert(bitmaps.end(), large.begin(), large.end());

    TiffLayout jpegStrip{16, 16, 1, 8, 7, 1};
    jpegStrip.jpeg = greyJpeg;
    // Two pages whose second directory names the first as the next: a
    // reader that takes the chain as it comes reads pages without end.
    Bytes looped = tiffOfPages({4000, 1});
    std::copy_n(looped.begin() + 4, 4, looped.end() - 4);

    // An icon's directory says 16 by 16 (or 1 by 1) where its entry holds
    // 4000 by 4000.
    Bytes pngIcon = icon({pngOfSize(4000, 4000)});
    pngIcon[6] = pngIcon[7] = 16;
    Bytes const dib = runLengthBitmap(4000, 8000);
    Bytes bitmapIcon = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 8, 0};
    put32(bitmapIcon, dib.size() - 14);
    put32(bitmapIcon, 22);
    bitmapIcon.insert(bitmapIcon.end(), dib.begin() + 14, dib.end());

    Bytes smallCanvas;
    riffChunk(smallCanvas, "VP8X", extended(0, 16, 16));
    riffChunk(smallCanvas, "VP8L", lossless(4000, 4000));

    // A PNG's second header, where its data should begin.
    Bytes twoHeaders = pngOfSize(1, 1);
    Bytes second;
    pngChunk(second, "IHDR", pngHeader(4000, 4000));
    twoHeaders.insert(twoHeaders.begin() + 33, second.begin(), second.end());

    return {
        {"GIF hiding a frame of 4000 by 4000 in one of 1 by 1", gifHidingAFrame(4000, 4000)},
        {"bitmap of 1 by 1, then one of 4000 by 4000", bitmaps},
        {"run-length bitmap of 16000 by 16000, which its ping decodes", runLengthBitmap(16000, 16000)},
        {"TIFF of 16 by 16 whose JPEG strip is 1000 by 1000", tiff(jpegStrip)},
        {"TIFF whose directories loop", looped},
        {"icon whose PNG is 4000 by 4000, its directory says 16 by 16", pngIcon},
        {"icon whose bitmap is 4000 by 4000, its directory says 1 by 1", bitmapIcon},
        {"WebP of 4000 by 4000 on a canvas of 16 by 16", riff(smallCanvas)},
        {"animated WebP whose frame is wider than its canvas", webpOnCanvas(16, 16, {4000})},
        {"PNG of 1 by 1 with a second header of 4000 by 4000", twoHeaders},
    };
}

} // namespace TestSupport::Pictures
