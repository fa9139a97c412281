#pragma once

#include "image/impl.h"
#include "image/library.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// Measures an image through MagickWand.
//
// Downloaded bytes are hostile, and ImageMagick left to itself guesses the
// format and may pick a coder that reads other files, fetches addresses or
// runs programs (vector drawings, scripts, text). So only bytes whose leading
// bytes identify a raster format it may decode are read (GIF, PNG, JPEG, WebP,
// BMP, TIFF, ICO), with that coder set explicitly, and only while the
// library's resource limits are in force (Library::bounded()).
//
// A picture is read to its hundredth frame at the most (frames), a bitmap to
// its first image: ImageMagick makes every frame's image inside one call,
// whether it pings or reads, and nothing else bounds how many a few bytes of
// each may make.
//
// Memory: a ping and a read are each one call that cannot stop halfway, so
// what each takes is priced before it is made and claimed from the memory of
// the work it is done for (Toolbox::Budget): the ping from the bytes' size
// and, where the ping decodes pixels (a WebP's canvas, a bitmap's first
// image), from the header that tells their size; the read from every
// frame's size as the ping measured it (a TIFF's by the layout of its
// directories, TiffPages). A price is a claim, not a bound: the read itself
// runs with ImageMagick's pixel caches limited to the room its request has
// left (Library::limitMemory), so bytes whose headers say less than their
// frames hold cannot take more than that room for their pixels. A picture is
// refused for memory (Refused) where
//   - its price, with what its request holds and the process's own count,
//     passes the memory limit by itself: a problem of the picture alone,
//     which the request goes on without;
//   - its price does not fit in the room left (others hold the rest): the
//     request's budget ends for memory, as at any other look;
//   - its read took more than the room left: the one or the other, as its
//     request alone would or would not have had more room.
//
// Thread safety: ImageMagick's limits are process-wide, so pictures are
// pinged and read one at a time (a lock of the process's), on any thread.
// Owns its wand, which holds the decoded image until destruction. Lives
// inside one Image constructor; not copyable.

namespace Quillmere::Image {

class Magick : public Impl {
public:
    // How many of a picture's frames are read at the most: its first. A
    // picture that moves in a mail has tens of frames, rarely more than a
    // hundred, and one of more is measured by its hundredth. Each frame's
    // image takes 40 KiB in a ping, made inside the one call before the read
    // is priced: a hundred keep that to 4 MB.
    static constexpr std::size_t frames = 100;

    // A picture not read for memory. what() is the cause a log names, for
    // example "refused for memory: its read is priced 3341049856 bytes, 104
    // 857600 bytes are left".
    class Refused : public std::runtime_error {
    public:
        Refused(std::string const& cause, std::uint64_t price, bool stopped)
            : std::runtime_error(cause), _price(price), _stopped(stopped)
        {
        }

        // What its ping or read was priced at.
        std::uint64_t price() const { return _price; }
        // Whether its request's budget ended for it (true: the request is
        // stopped for memory; false: the picture alone is at fault, and the
        // request goes on without it).
        bool stopped() const { return _stopped; }

    private:
        std::uint64_t _price;
        bool _stopped;
    };

    // Reads `size` bytes at `data` into a new wand, at most `frames` frames
    // of them. Throws what Library::instance() throws, std::runtime_error
    // when the bytes are no raster format MagickWand may read or the library
    // is not bounded, and Refused when the picture is refused for memory
    // (above). Whether MagickWand could decode them shows as 0 by 0; bytes
    // whose frames it cannot measure from their headers are not decoded at
    // all, nor a WebP whose canvas or a bitmap whose first image's header
    // cannot be read.
    Magick(void const* data, std::size_t size);

    ~Magick() override;

    // MagickWand's width of the image read (the last frame read, where it has
    // several: the hundredth of a picture of more), 0 when it read none.
    std::size_t width() const override;

    // MagickWand's height of the image read (the last frame read, where it
    // has several: the hundredth of a picture of more), 0 when it read none.
    std::size_t height() const override;

    // What the read was priced at (0 when it was not priced: the bytes'
    // frames could not be measured).
    std::uint64_t price() const { return _price; }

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

private:
    // The most that reading the picture in `size` bytes at `data` of
    // `format` takes, from the sizes of the frames it holds, pinged without
    // decoding them (but for a WebP, whose ping decodes), from a WebP's
    // `canvas`, and with the `stored` bytes its pixels are read into beside
    // its cache (a bitmap's: bitmapPixels()); nullopt when they cannot be
    // measured. What the ping takes is claimed before (claim()). REQUIRES:
    // a WebP's canvas is given.
    std::optional<std::uint64_t> pinged(char const* format, std::optional<Canvas> const& canvas, std::uint64_t stored,
                                        void const* data, std::size_t size) const;

    // Claims `price` for a ping or a read from the current budget: throws
    // Refused where it passes the limit by itself, or does not fit in the
    // room left (the budget then ends for memory).
    static void claim(std::uint64_t price);

    // Held from the ping until the wand goes (see above).
    std::unique_lock<std::mutex> _lock;
    Library& _library;
    MagickWand* _wand = nullptr;
    std::uint64_t _price = 0;
};

} // namespace Quillmere::Image
