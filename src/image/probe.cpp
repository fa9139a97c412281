#include "image/probe.h"

#include "image/tiffpages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Quillmere::Image {

namespace {

bool startsWith(unsigned char const* data, std::size_t size, void const* prefix, std::size_t length)
{
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// What a read takes a pixel, as measured with ImageMagick 6.9 (Q16) over the
// shapes of each format that take the most.
//
// Every frame's pixels are held at once in its pixel cache: four channels of
// 16 bits, 8 bytes a pixel, and 10 for an image with a colour map or a black
// channel; a grey JPEG's cache is made again with its colour map while the
// first is still held (18). The coders' buffers come on top: a progressive
// JPEG's coefficients (2 bytes a sample: 18.9 with CMYK), an interlaced
// PNG's whole image (16.7 with 16-bit RGBA), a WebP's RGBA (12). The most
// measured is 18.9 bytes a pixel; a quarter more leaves room for what was
// not. A bitmap's pixels are read into a buffer of their rows as stored
// beside its cache (12 bytes a pixel with 32 bits a pixel, 11 for a
// run-length one's indices): its header tells that buffer
// (Probe::bitmapPixels), priced exactly beside a cache of 10 bytes a pixel.
// A GIF's codes are decoded into its cache (10.1): a third more.
constexpr uint64_t pixelBytes = 24;
constexpr uint64_t bitmapPixelBytes = 10;
constexpr uint64_t gifPixelBytes = 16;

// Copies of the bytes themselves: an icon's PNG entry is copied before it is
// read, and chunks a coder does not know are kept as the image's profiles
// (3.2 times an icon's bytes measured, in its ping and its read alike; 2.1
// for a PNG's). A bitmap's bytes are read into the buffer of its pixels,
// priced on its own (Probe::bitmapPixels).
constexpr uint64_t copiesOfBytes = 4;

// What a read of `format` takes a pixel (a TIFF's by its layout apart), and
// how many copies of its bytes.
uint64_t perPixel(char const* format)
{
    if (std::strcmp(format, "BMP") == 0) return bitmapPixelBytes;
    if (std::strcmp(format, "GIF") == 0) return gifPixelBytes;
    return pixelBytes;
}

uint64_t copiesOf(char const* format) { return std::strcmp(format, "BMP") == 0 ? 0 : copiesOfBytes; }

// A TIFF's pixels, by the layout its directory gives (TiffPages): its pixel
// cache (8 or 10 bytes a pixel, 12 here), what the library keeps beside it
// for the whole page (a sixteenth of a pixel's stored bytes, 4.7 bytes a
// pixel measured for 32 samples of 32 bits, and 4.6 more for the rows of a
// tiled page: 6 here), and a strip or tile decoded whole into buffers of some
// twice its stored bytes and 8 bytes a pixel (a pixel's samples as floats
// where it has many: 297 bytes a pixel of a strip measured for 32 samples of
// 32 bits, 7.9 for 8-bit grey): 8 bytes a pixel of a piece, and four times its
// stored bytes, here. An A4 page of 8-bit grey in one strip takes 16 bytes a
// pixel (priced 22), a page of RGB in one strip 17 (30), in strips of 16 rows
// 8.3 (12.2).
constexpr uint64_t tiffCacheBytes = 12;
constexpr uint64_t tiffTiledBytes = 6;
constexpr uint64_t tiffPieceBytes = 8;
constexpr uint64_t tiffStoredTimes = 4;
// The bytes of the strips an uncompressed strip of a whole page is read in.
constexpr uint64_t chopped = 8192;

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

// The fewest bytes a frame of a picture takes (a GIF's image descriptor,
// its codes' size and their end; an icon's entry in its directory): a
// picture of fewer bytes holds fewer frames.
constexpr uint64_t frameLeast = 16;

// What a ping or a read takes whatever the picture: the coder's state and
// tables, its stream's buffers (libjpeg's, zlib's, libwebp's): 130 to 250
// KiB measured for a picture of a few pixels of each format, once its coder
// has been loaded (the first read of each format in a process loads it, up
// to 0.5 MB more, which stays the process's).
constexpr uint64_t readBytes = 256 << 10;

uint32_t little16(unsigned char const* p) { return p[0] | (p[1] << 8u); }

uint32_t little24(unsigned char const* p) { return little16(p) | (p[2] << 16u); }

uint32_t little32(unsigned char const* p) { return little24(p) | (uint32_t(p[3]) << 24u); }

// How many frames of `format` are read: a bitmap's first image alone, since
// its ping decodes every image's pixels and only the first one's header is
// read before (Probe::bitmapPixels); JPEG and PNG hold one (their coders
// read no more); Probe::frames of the others.
std::size_t framesOf(char const* format)
{
    if (std::strcmp(format, "BMP") == 0 || std::strcmp(format, "JPEG") == 0 || std::strcmp(format, "PNG") == 0) return 1;
    return Probe::frames;
}

// Asks `wand` for the coder of `format` and for the picture's first frames
// (framesOf()), as the range of scenes ImageMagick reads at the end of a
// file name. The name is one that can never be a file (/dev/null is no
// folder): were it one, in the working folder say, ImageMagick would take
// the brackets as part of the name and read every frame.
bool prepare(Library const& library, MagickWand* wand, char const* format)
{
    char name[48];
    std::snprintf(name, sizeof name, "/dev/null/[0-%zu]", framesOf(format) - 1);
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
        if (std::memcmp(data + at, "ANMF", 4) == 0 && ++frames > Probe::frames) return at;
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

// The bytes a WebP of more frames than are read is read from: a copy cut
// after the last of them, whose RIFF size says so (see webpCut()); empty
// where the bytes are read as they are.
std::vector<unsigned char> cutWebp(void const* data, std::size_t size)
{
    std::vector<unsigned char> cut;
    auto const bytes = static_cast<unsigned char const*>(data);
    if (!Probe::webpCanvas(data, size)) return cut;
    if (std::size_t const end = webpCut(bytes, size); end != 0) {
        cut.assign(bytes, bytes + end);
        uint32_t const riff = end - 8;
        for (int i = 0; i < 4; ++i) cut[4 + i] = (riff >> (8 * i)) & 0xff;
    }
    return cut;
}

} // namespace

char const* Probe::coder(void const* data, std::size_t size)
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

std::optional<Probe::Canvas> Probe::webpCanvas(void const* data, std::size_t size)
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

std::optional<uint64_t> Probe::bitmapPixels(void const* data, std::size_t size)
{
    auto const bytes = static_cast<unsigned char const*>(data);
    // The file header ("BM", its size, two reserved words, the pixels'
    // offset), then the information header, which begins with its size: 12
    // for OS/2's first (16-bit sides), 40 or more for Windows' and the later
    // ones (32-bit sides, the height negative for rows from the top).
    constexpr std::size_t fileHeader = 14;
    if (bytes == nullptr || size < fileHeader + 4 || !startsWith(bytes, size, "BM", 2)) return std::nullopt;
    uint32_t const header = little32(bytes + fileHeader);
    uint64_t width = 0, height = 0, bits = 0;
    if (header == 12) {
        if (size < fileHeader + 12) return std::nullopt;
        width = little16(bytes + fileHeader + 4);
        height = little16(bytes + fileHeader + 6);
        bits = little16(bytes + fileHeader + 10);
    } else if (header >= 40) {
        if (size < fileHeader + 16) return std::nullopt;
        auto const side = [](uint32_t value) { return value < 0x80000000u ? uint64_t(value) : 0x100000000ull - value; };
        width = side(little32(bytes + fileHeader + 4));
        height = side(little32(bytes + fileHeader + 8));
        bits = little16(bytes + fileHeader + 14);
    } else {
        return std::nullopt;
    }
    // Its rows as ImageMagick makes room for them: as stored (padded to
    // four bytes), or its width and 256 more where that is more (a
    // run-length image's indices); bits beyond 32 (or none, which a bitmap
    // holding a JPEG or a PNG has) priced at 32 a pixel.
    if (bits == 0 || bits > 32) bits = 32;
    uint64_t const stored = 4 * ((width * bits + 31) / 32);
    return addProduct(0, height, std::max(stored, width + 256));
}
std::optional<uint64_t> Probe::pingPrice(void const* data, std::size_t size)
{
    char const* const format = coder(data, size);
    if (format == nullptr) return std::nullopt;
    // A WebP's ping decodes its picture, whose canvas its header tells (a
    // WebP of more frames than are read is pinged cut after the last); a
    // bitmap's decodes its first image's pixels, whose size its header
    // tells. Bytes whose header cannot tell those are not pinged at all.
    bool const webp = std::strcmp(format, "WEBP") == 0;
    std::optional<Canvas> const canvas = webp ? webpCanvas(data, size) : std::nullopt;
    bool const bitmap = std::strcmp(format, "BMP") == 0;
    std::optional<uint64_t> const bitmapBytes = bitmap ? bitmapPixels(data, size) : std::nullopt;
    if ((webp && !canvas) || (bitmap && !bitmapBytes)) return std::nullopt;
    if (webp) {
        std::vector<unsigned char> const cut = cutWebp(data, size);
        if (!cut.empty()) size = cut.size();
    }
    uint64_t const mostFrames = std::min<uint64_t>(framesOf(format), 1 + size / frameLeast);
    uint64_t ping = addProduct(addProduct(readBytes, size, copiesOf(format)), mostFrames, frameBytes);
    if (canvas) ping = addProduct(ping, uint64_t(canvas->first) * canvas->second, webpPingBytes);
    if (bitmapBytes) ping = addProduct(ping, *bitmapBytes, 1);
    return ping;
}

std::optional<uint64_t> Probe::ping(Library const& library, void const* data, std::size_t size)
{
    char const* const format = coder(data, size);
    if (format == nullptr) return std::nullopt;
    std::optional<Canvas> const canvas = webpCanvas(data, size);
    std::vector<unsigned char> const cut = cutWebp(data, size);
    if (!cut.empty()) {
        data = cut.data();
        size = cut.size();
    }
    uint64_t const stored = std::strcmp(format, "BMP") == 0 ? bitmapPixels(data, size).value_or(0) : 0;

    MagickWand* const wand = library.NewMagickWand();
    if (wand == nullptr) return std::nullopt;
    // The ping makes the image of every frame it reads inside the one call:
    // it is asked for no more frames than the read.
    library.limitMemory(Library::memoryCap);
    bool const pinged = prepare(library, wand, format) && library.MagickPingImageBlob(wand, data, size) != 0;
    std::size_t const frames = pinged ? library.MagickGetNumberImages(wand) : 0;
    // A TIFF's pages are priced by the layout of their directories, which
    // must tell the pages the ping found, of the same sizes: else the
    // library read another layout than was priced.
    bool const tiff = std::strcmp(format, "TIFF") == 0;
    std::optional<std::vector<TiffPage>> const pages = tiff ? TiffPages::read(data, size, frames) : std::nullopt;
    bool measured = pinged && frames > 0 && (!tiff || (pages && pages->size() == frames));
    // After a ping the wand's image is the last frame; the read decodes
    // them all. The library's limits bound each side and the range the
    // frames, yet the sums saturate all the same.
    uint64_t pixels = 0;
    uint64_t price = addProduct(addProduct(addProduct(readBytes, stored, 1), size, copiesOf(format)), frames, frameBytes);
    for (std::size_t frame = 0; measured && frame < frames; ++frame) {
        if (library.MagickSetIteratorIndex(wand, static_cast<ssize_t>(frame)) == 0) {
            measured = false;
            break;
        }
        uint64_t const width = library.MagickGetImageWidth(wand);
        uint64_t const height = library.MagickGetImageHeight(wand);
        // Wider or higher than ImageMagick reads: it would not read it.
        if (width > Library::sideLimit || height > Library::sideLimit) measured = false;
        if (!tiff) {
            pixels = addProduct(pixels, width, height);
            continue;
        }
        TiffPage const& page = (*pages)[frame];
        if (page.width != width || page.height != height) {
            measured = false;
            break;
        }
        uint64_t const pixelStored = (uint64_t(page.samples) * page.bits + 7) / 8;
        uint64_t const pagePixel = tiffCacheBytes + pixelStored / 16 + (page.tiled ? tiffTiledBytes : 0);
        price = addProduct(price, width * height, pagePixel);
        // One uncompressed strip of the whole page is read in strips of
        // some 8 KiB (the library chops it), each as it is stored.
        uint64_t pieceHeight = page.pieceHeight;
        if (page.compression == 1 && !page.tiled && pieceHeight == height) {
            uint64_t const row = (uint64_t(page.width) * page.samples * page.bits + 7) / 8;
            pieceHeight = std::clamp<uint64_t>(row != 0 ? chopped / row : height, 1, height);
        }
        uint64_t const piece = addProduct(0, page.pieceWidth, pieceHeight);
        price = addProduct(price, piece, addProduct(tiffPieceBytes, pixelStored, tiffStoredTimes));
    }
    library.DestroyMagickWand(wand);
    if (!measured) return std::nullopt;
    // An animation's read makes its first frame as large as the canvas,
    // whatever that frame's own size (128 MB measured for ten frames of 1
    // by 1 on 4000 by 4000): a WebP's pixels are its canvas's at the
    // least, whatever sizes the ping gives its frames.
    uint64_t const canvasPixels = canvas ? uint64_t(canvas->first) * canvas->second : 0;
    if (canvas && pixels < canvasPixels) pixels = canvasPixels;
    return addProduct(price, pixels, perPixel(format));
}

Probe::Read Probe::read(Library const& library, void const* data, std::size_t size, uint64_t cache)
{
    Read read;
    char const* const format = coder(data, size);
    if (format == nullptr) return read;
    std::vector<unsigned char> const cut = cutWebp(data, size);
    if (!cut.empty()) {
        data = cut.data();
        size = cut.size();
    }
    MagickWand* const wand = library.NewMagickWand();
    if (wand == nullptr) return read;
    // With the format set, the blob is read as "FORMAT:" and ImageMagick does
    // not look at the bytes to choose another coder. A blob it cannot read
    // leaves the wand without an image, which measures 0 by 0; a damaged
    // image it could still read keeps its size.
    if (prepare(library, wand, format)) {
        library.limitMemory(cache);
        read.refused = library.MagickReadImageBlob(wand, data, size) == 0 && library.refusedResources(wand);
        if (!read.refused) {
            read.width = library.MagickGetImageWidth(wand);
            read.height = library.MagickGetImageHeight(wand);
        }
        library.limitMemory(Library::memoryCap);
    }
    library.DestroyMagickWand(wand);
    return read;
}

} // namespace Quillmere::Image
