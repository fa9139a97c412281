#include "image/magick.h"

#include "toolbox/budget.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Quillmere::Image {

namespace {

bool startsWith(unsigned char const* data, std::size_t size, void const* prefix, std::size_t length)
{
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// What a read takes, as measured with ImageMagick 6.9 (Q16) over the shapes
// of each format that take the most.
//
// Every frame's pixels are held at once in its pixel cache: four channels of
// 16 bits, 8 bytes a pixel, and 10 for an image with a colour map or a black
// channel; a grey JPEG's cache is made again with its colour map while the
// first is still held (18). The coders' buffers come on top: a progressive
// JPEG's coefficients (2 bytes a sample: 18 with CMYK), an interlaced PNG's
// whole image (16 with 16-bit RGBA), a WebP's or a 32-bit BMP's RGBA (12), a
// run-length BMP's indices (11). The most measured is 18.1 bytes a pixel; a
// third more leaves room for what was not.
constexpr uint64_t pixelBytes = 24;

// A TIFF's compressed strip is decoded whole into buffers of two and a half
// to three times its bytes, and a strip may hold the whole image at up to 32
// samples of 32 bits a pixel (the most ImageMagick reads): 316 bytes a pixel
// measured. The header read before does not tell the layout, so a TIFF is
// priced at that bound.
constexpr uint64_t tiffPixelBytes = 384;

// What a WebP's ping takes a pixel of its canvas: it decodes the whole
// picture inside the one call, in libwebp's buffers (8 bytes a pixel
// lossless, 8.5 with transforms, 4 lossy, and 10.6 lossy with its alpha in a
// lossless bitstream, the most measured), and an animation's frames one by
// one. Half as much again leaves room for what was not measured, and still
// less than a read is priced a pixel: a WebP whose read fits is never
// refused for its ping.
constexpr uint64_t webpPingBytes = 16;

// Each frame's image, the bookkeeping of its cache and its colour map: 26 KiB
// measured, 40 where a range of frames is asked for (as it always is here),
// and 46 with an icon's PNG entries, their coder's buffers among them. A
// third more leaves room for what was not measured.
constexpr uint64_t frameBytes = 64 << 10;

uint32_t little16(unsigned char const* p) { return p[0] | (p[1] << 8u); }

uint32_t little24(unsigned char const* p) { return little16(p) | (p[2] << 16u); }

uint32_t little32(unsigned char const* p) { return little24(p) | (uint32_t(p[3]) << 24u); }

// Asks `wand` for the coder of `format` and for the picture's first
// Magick::frames frames, as the range of scenes ImageMagick reads at the end
// of a file name. The name is one that can never be a file (/dev/null is no
// folder): were it one, in the working folder say, ImageMagick would take
// the brackets as part of the name and read every frame.
bool prepare(Library const& library, MagickWand* wand, char const* format)
{
    char name[48];
    std::snprintf(name, sizeof name, "/dev/null/[0-%zu]", Magick::frames - 1);
    return library.MagickSetFormat(wand, format) != 0 && library.MagickSetFilename(wand, name) != 0;
}

constexpr std::size_t webpHeader = 12;  // "RIFF", its size, "WEBP"
constexpr std::size_t chunkHeader = 8;   // its type and length

// Where the chunks of the WebP in `size` bytes at `data` end, as libwebp
// reads them: at the end of its RIFF chunk, or of the bytes where they end
// first; 0 where there is no RIFF header.
std::size_t webpEnd(unsigned char const* data, std::size_t size)
{
    if (size < webpHeader) return 0;
    uint64_t const riffEnd = uint64_t(little32(data + 4)) + 8;
    return riffEnd < size ? riffEnd : size;
}

// Where the WebP in `size` bytes at `data` is cut so that it holds no more
// frames than are read: the offset of the chunk of the frame after them, or
// 0 where it has no more. Its coder makes an image for every frame (each an
// ANMF chunk) before it keeps those of the range asked for, so a picture of
// many is cut before it sees them. Chunks are walked as libwebp walks them,
// within the RIFF chunk's size where the bytes go on past it, and the walk
// ends at a chunk that runs past the end: whatever frame the library finds,
// this finds first.
std::size_t webpCut(unsigned char const* data, std::size_t size)
{
    std::size_t const end = webpEnd(data, size);
    std::size_t frames = 0;
    for (std::size_t at = webpHeader; at <= end && end - at >= chunkHeader;) {
        if (std::memcmp(data + at, "ANMF", 4) == 0 && ++frames > Magick::frames) return at;
        uint64_t const length = little32(data + at + 4);
        at += chunkHeader + length + (length & 1);  // at most 2^32 + 8 past `end`
    }
    return 0;
}

// `a` + `b` * `c`, or the most a uint64_t holds where that is more.
uint64_t addProduct(uint64_t a, uint64_t b, uint64_t c)
{
    uint64_t product = 0;
    if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &product)) return UINT64_MAX;
    return product;
}

} // namespace

char const* Magick::coder(void const* data, std::size_t size)
{
    auto bytes = static_cast<unsigned char const*>(data);
    if (bytes == nullptr) return nullptr;

    static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    static constexpr unsigned char jpeg[] = {0xff, 0xd8, 0xff};
    static constexpr unsigned char ico[] = {0, 0, 1, 0};

    if (startsWith(bytes, size, "GIF87a", 6) || startsWith(bytes, size, "GIF89a", 6)) return "GIF";
    if (startsWith(bytes, size, png, sizeof png)) return "PNG";
    if (startsWith(bytes, size, jpeg, sizeof jpeg)) return "JPEG";
    if (startsWith(bytes, size, "RIFF", 4) && size >= 12 && std::memcmp(bytes + 8, "WEBP", 4) == 0) return "WEBP";
    if (startsWith(bytes, size, "BM", 2)) return "BMP";
    if (startsWith(bytes, size, "II*\0", 4) || startsWith(bytes, size, "MM\0*", 4)) return "TIFF";
    if (startsWith(bytes, size, ico, sizeof ico)) return "ICO";
    return nullptr;
}

std::optional<Magick::Canvas> Magick::webpCanvas(void const* data, std::size_t size)
{
    char const* const format = coder(data, size);
    if (format == nullptr || std::strcmp(format, "WEBP") != 0) return std::nullopt;
    auto const bytes = static_cast<unsigned char const*>(data);

    // The first chunk tells the canvas, and it must lie whole within the
    // RIFF chunk and the bytes: libwebp reads nothing of a WebP whose first
    // chunk runs past either.
    std::size_t const end = webpEnd(bytes, size);
    if (end < webpHeader + chunkHeader) return std::nullopt;
    unsigned char const* const chunk = bytes + webpHeader;
    uint32_t const length = little32(chunk + 4);
    if (length > end - webpHeader - chunkHeader) return std::nullopt;
    unsigned char const* const payload = chunk + chunkHeader;

    // Extended: flags, three reserved bytes, then the canvas's width and
    // height less one, 24 bits each. The picture in it is as large (libwebp
    // reads none that is not), or the animation's frames lie within it.
    if (std::memcmp(chunk, "VP8X", 4) == 0 && length >= 10) {
        return Canvas{little24(payload + 4) + 1, little24(payload + 7) + 1};
    }
    // Lossless: its signature, then the width and height less one, 14 bits
    // each from the lowest.
    if (std::memcmp(chunk, "VP8L", 4) == 0 && length >= 5 && payload[0] == 0x2f) {
        uint32_t const sides = little32(payload + 1);
        return Canvas{(sides & 0x3fff) + 1, ((sides >> 14) & 0x3fff) + 1};
    }
    // Lossy: a key frame's three bytes of frame tag (its lowest bit clear),
    // its start code, then the width and height in the lower 14 bits of 16
    // (the upper two ask the viewer to scale it, which the decoder does not).
    // A side of 0 is no picture.
    static constexpr unsigned char startCode[] = {0x9d, 0x01, 0x2a};
    if (std::memcmp(chunk, "VP8 ", 4) == 0 && length >= 10 && (payload[0] & 1) == 0 &&
        std::memcmp(payload + 3, startCode, sizeof startCode) == 0) {
        uint32_t const width = little16(payload + 6) & 0x3fff;
        uint32_t const height = little16(payload + 8) & 0x3fff;
        if (width != 0 && height != 0) return Canvas{width, height};
    }
    return std::nullopt;
}

Magick::Magick(void const* data, std::size_t size) : _library(Library::instance())
{
    if (!_library.bounded()) throw std::runtime_error("MagickWand cannot be bounded");
    char const* format = coder(data, size);
    if (format == nullptr) throw std::runtime_error("not a raster image");

    // A WebP's canvas is read from its header: its ping decodes the picture.
    // An animated WebP of more frames than are read ends after the last of
    // them, in a copy whose RIFF size says so.
    bool const webp = std::strcmp(format, "WEBP") == 0;
    std::optional<Canvas> const canvas = webp ? webpCanvas(data, size) : std::nullopt;
    std::vector<unsigned char> cut;
    if (canvas) {
        auto const bytes = static_cast<unsigned char const*>(data);
        if (std::size_t const end = webpCut(bytes, size); end != 0) {
            cut.assign(bytes, bytes + end);
            uint32_t const riff = end - 8;
            for (int i = 0; i < 4; ++i) cut[4 + i] = (riff >> (8 * i)) & 0xff;
            data = cut.data();
            size = cut.size();
        }
    }

    // Reading decodes every frame at once, beyond any look of the work it is
    // done for: that work's memory is looked at first with all of it counted
    // in, priced from the frames' headers. Bytes whose headers cannot be read
    // are not read at all, since nothing tells what reading them would take;
    // a WebP whose canvas cannot be read is not even pinged.
    std::optional<uint64_t> const price = webp && !canvas ? std::nullopt : pinged(format, canvas, data, size);
    if (price) Toolbox::Budget::making(*price);

    _wand = _library.NewMagickWand();
    if (_wand == nullptr) throw std::runtime_error("no MagickWand");

    // With the format set, the blob is read as "FORMAT:" and ImageMagick does
    // not look at the bytes to choose another coder.
    if (!prepare(_library, _wand, format)) {
        _library.DestroyMagickWand(_wand);
        throw std::runtime_error("MagickWand refused the format");
    }

    // A blob it cannot read leaves the wand without an image, which measures
    // 0 by 0; a damaged image it could still read keeps its size.
    if (price) _library.MagickReadImageBlob(_wand, data, size);
}

Magick::~Magick() { _library.DestroyMagickWand(_wand); }

std::optional<uint64_t> Magick::pinged(char const* format, std::optional<Canvas> const& canvas, void const* data,
                                       std::size_t size) const
{
    // A WebP's ping decodes its picture inside the one call, in libwebp's
    // buffers, which ImageMagick's limits do not bound: what that takes is
    // looked at before it is made.
    uint64_t const canvasPixels = canvas ? uint64_t(canvas->first) * canvas->second : 0;
    if (canvas) Toolbox::Budget::making(addProduct(0, canvasPixels, webpPingBytes));

    MagickWand* const wand = _library.NewMagickWand();
    if (wand == nullptr) return std::nullopt;
    std::optional<uint64_t> price;
    // The ping makes the image of every frame it reads inside the one call:
    // it is asked for no more frames than the read.
    if (prepare(_library, wand, format) && _library.MagickPingImageBlob(wand, data, size) != 0) {
        // After a ping the wand's image is the last frame; the read decodes
        // them all. The library's limits bound each side and the range the
        // frames, yet the sums saturate all the same.
        std::size_t const frames = _library.MagickGetNumberImages(wand);
        uint64_t pixels = 0;
        std::size_t frame = 0;
        for (; frame < frames && _library.MagickSetIteratorIndex(wand, static_cast<ssize_t>(frame)) != 0; ++frame) {
            pixels = addProduct(pixels, _library.MagickGetImageWidth(wand), _library.MagickGetImageHeight(wand));
        }
        // An animation's read makes its first frame as large as the canvas,
        // whatever that frame's own size (128 MB measured for ten frames of 1
        // by 1 on 4000 by 4000): a WebP's pixels are its canvas's at the
        // least, whatever sizes the ping gives its frames.
        if (canvas && pixels < canvasPixels) pixels = canvasPixels;
        uint64_t const perPixel = std::strcmp(format, "TIFF") == 0 ? tiffPixelBytes : pixelBytes;
        if (frame == frames) price = addProduct(addProduct(0, frames, frameBytes), pixels, perPixel);
    }
    _library.DestroyMagickWand(wand);
    return price;
}

std::size_t Magick::width() const { return _library.MagickGetImageWidth(_wand); }

std::size_t Magick::height() const { return _library.MagickGetImageHeight(_wand); }

} // namespace Quillmere::Image
