#pragma once

#include "image/impl.h"
#include "image/library.h"

#include <cstddef>
#include <cstdint>
#include <optional>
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
// A picture is read to its hundredth frame at the most (frames): ImageMagick
// makes every frame's image inside one call, whether it pings or reads, and
// nothing else bounds how many a few bytes of each may make.
//
// Owns its wand, which holds the decoded image until destruction. Lives inside
// one Image constructor; not copyable.

namespace Quillmere::Image {

class Magick : public Impl {
public:
    // How many of a picture's frames are read at the most: its first. A
    // picture that moves in a mail has tens of frames, rarely more than a
    // hundred, and one of more is measured by its hundredth. Each frame's
    // image takes 40 KiB in a ping, made inside the one call before the read
    // is priced: a hundred keep that to 4 MB.
    static constexpr std::size_t frames = 100;

    // Reads `size` bytes at `data` into a new wand, at most `frames` frames
    // of them. Throws what Library::instance() throws, and std::runtime_error
    // when the bytes are no raster format MagickWand may read or the library
    // is not bounded. Whether MagickWand could decode them shows as 0 by 0;
    // bytes whose frames it cannot measure from their headers are not decoded
    // at all, nor a WebP whose canvas cannot be read (webpCanvas()). What
    // decoding takes (every frame's pixels and the coder's buffers, and a
    // WebP's canvas) is a look at the memory of the work it is done for first
    // (Toolbox::Budget::making), which throws the budget's problem where it
    // would take that work past the memory limit; so is what a WebP's ping
    // takes, since it decodes the picture.
    Magick(void const* data, std::size_t size);

    ~Magick() override;

    // MagickWand's width of the image read (the last frame read, where it has
    // several: the hundredth of a picture of more), 0 when it read none.
    std::size_t width() const override;

    // MagickWand's height of the image read (the last frame read, where it
    // has several: the hundredth of a picture of more), 0 when it read none.
    std::size_t height() const override;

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

private:
    // The most that decoding the image in `size` bytes at `data` of `format`
    // takes, from the sizes of the frames it reads, read from their headers
    // without decoding them, and from a WebP's `canvas`; nullopt when they
    // cannot be read. Where the ping decodes the picture (a WebP's), what
    // that takes is looked at first (Toolbox::Budget::making), which throws
    // the budget's problem where it would take the work past the memory
    // limit. REQUIRES: a WebP's canvas is given.
    std::optional<std::uint64_t> pinged(char const* format, std::optional<Canvas> const& canvas, void const* data,
                                        std::size_t size) const;

    Library& _library;
    MagickWand* _wand = nullptr;
};

} // namespace Quillmere::Image
