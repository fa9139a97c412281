#pragma once

#include "image/library.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

// The steps of measuring a picture through MagickWand, each bounded by what
// it is given and none charging anything: what the ping is priced at, from
// the bytes' headers alone; the ping, which finds every frame's size and so
// prices the read; and the read, within the pixel caches it is given. A
// caller in the daemon's own process claims each price from its request's
// memory before the step (Magick); the measuring process runs the ping and
// the read under limits the kernel keeps, and the daemon claims for it
// (image/measuring.h).
//
// Downloaded bytes are hostile, and ImageMagick left to itself guesses the
// format and may pick a coder that reads other files, fetches addresses or
// runs programs (vector drawings, scripts, text). So only bytes whose
// leading bytes identify a raster format it may decode are read (GIF, PNG,
// JPEG, WebP, BMP, TIFF, ICO), with that coder set explicitly, and only
// while the library's resource limits are in force (Library::bounded()).
//
// A picture is read to its hundredth frame at the most (frames), a bitmap
// to its first image: ImageMagick makes every frame's image inside one
// call, whether it pings or reads, and nothing else bounds how many a few
// bytes of each may make.
//
// Thread safety: ImageMagick's limits are process-wide: ping() and read()
// are called one at a time in a process (the caller's lock). The rest are
// pure functions.

namespace Quillmere::Image {

class Probe {
public:
    // How many of a picture's frames are read at the most. A picture that
    // moves in a mail has tens of frames, rarely more than a hundred, and
    // one of more is measured by its hundredth. Each frame's image takes 40
    // KiB in a ping, made inside the one call before the read is priced: a
    // hundred keep that to 4 MB.
    static constexpr std::size_t frames = 100;

    // The coder for bytes starting with `data`, or null when they start no
    // raster format that MagickWand may read.
    static char const* coder(void const* data, std::size_t size);

    // A WebP's canvas, its width and height: the size of its picture, or of
    // the canvas its animation's frames are shown on.
    using Canvas = std::pair<std::uint32_t, std::uint32_t>;

    // The canvas of the WebP in `size` bytes at `data`, from its first chunk
    // alone (VP8X, VP8L or VP8), without decoding anything: sides of 1 to
    // 2^24 (2^14 but for VP8X). Nullopt where the bytes are no WebP, or its
    // first chunk is of another type, runs past the bytes or its RIFF chunk,
    // or holds no size. More bytes after those of a canvas change nothing.
    static std::optional<Canvas> webpCanvas(void const* data, std::size_t size);

    // What a bitmap's first image takes while its pixels are decoded (their
    // rows as stored, each at least its width and 256 bytes), from its
    // headers alone; ImageMagick's ping makes it too. Nullopt where the
    // bytes are no bitmap or its headers cannot be read (cut short, an
    // information header of a size no bitmap has).
    static std::optional<std::uint64_t> bitmapPixels(void const* data, std::size_t size);

    // What pinging the `size` bytes at `data` takes, from their headers
    // alone: the image of each frame it may find, the copies of the bytes it
    // may make, and the pixels it decodes where it does (a WebP's canvas, a
    // bitmap's first image). Nullopt where they are not pinged at all: no
    // raster format MagickWand may read, a WebP whose canvas or a bitmap
    // whose first image's header cannot be read.
    static std::optional<std::uint64_t> pingPrice(void const* data, std::size_t size);

    // Pings the bytes: what reading them takes at the most, from the sizes
    // of the frames the ping finds (a TIFF's by the layout of its
    // directories, TiffPages); nullopt where their frames cannot be measured
    // (the ping failed, found none, or found a frame wider or higher than
    // ImageMagick reads, or a TIFF whose directories do not tell the pages
    // it found). REQUIRES: pingPrice() is not nullopt; library.bounded().
    static std::optional<std::uint64_t> ping(Library const& library, void const* data, std::size_t size);

    // What a read came to: the size of the image read (the last frame read,
    // where it has several), 0 by 0 where it read none; and whether
    // ImageMagick refused it its resources (then 0 by 0).
    struct Read {
        std::size_t width = 0;
        std::size_t height = 0;
        bool refused = false;
    };

    // Reads the bytes with the pixel caches of its images limited to
    // `cache` bytes (Library::memoryCap at the most), and puts the limit
    // back to the cap after. REQUIRES: ping() priced them; library.bounded().
    static Read read(Library const& library, void const* data, std::size_t size, std::uint64_t cache);
};

} // namespace Quillmere::Image
