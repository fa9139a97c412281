#pragma once

#include "image/impl.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Measures an image through MagickWand in the calling process, each step of
// Probe claimed from the memory of the work it is done for (Toolbox::Budget)
// before it is made: the ping at its price from the bytes' headers, the
// read at its price from every frame's size as the ping measured it. A
// price is a claim, not a bound: the read itself runs with ImageMagick's
// pixel caches limited to the room its request has left
// (Library::limitMemory), so bytes whose headers say less than their frames
// hold cannot take more than that room for their pixels. A picture is
// refused for memory (Refused) where
//   - its price, with what its request holds and the process's own count,
//     passes the memory limit by itself: a problem of the picture alone,
//     which the request goes on without;
//   - its price does not fit in the room left (others hold the rest): the
//     request's budget ends for memory, as at any other look;
//   - its read took more than the room left: the one or the other, as its
//     request alone would or would not have had more room.
// The claims and the causes are the daemon's too, which has the steps made
// in a measuring process of its own (image/measuring.h): claim(), grant()
// and overran().
//
// Thread safety: ImageMagick's limits are process-wide, so pictures are
// pinged and read one at a time (a lock of the process's), on any thread.
// Lives inside one Image constructor; not copyable.

namespace Quillmere::Image {

class Magick : public Impl {
public:
    // A picture not read for memory, or for time. what() is the cause a log
    // names, for example "refused for memory: priced 3341049856 bytes,
    // 104857600 bytes left".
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

    // Measures `size` bytes at `data`, at most Probe::frames frames of them.
    // Throws what Library::instance() throws, std::runtime_error when the
    // bytes are no raster format MagickWand may read or the library is not
    // bounded, and Refused when the picture is refused for memory (above).
    // Whether MagickWand could decode them shows as 0 by 0; bytes whose
    // frames it cannot measure from their headers are not decoded at all,
    // nor a WebP whose canvas or a bitmap whose first image's header cannot
    // be read.
    Magick(void const* data, std::size_t size);

    // MagickWand's width of the image read (the last frame read, where it has
    // several: the hundredth of a picture of more), 0 when it read none.
    std::size_t width() const override { return _width; }

    // MagickWand's height of the image read, 0 when it read none.
    std::size_t height() const override { return _height; }

    // What the read was priced at (0 when it was not priced: the bytes'
    // frames could not be measured).
    std::uint64_t price() const { return _price; }

    // Claims `price` for a ping or a read from the current budget (none:
    // nothing is claimed): throws Refused where it passes the limit by
    // itself, or does not fit in the room left (the budget then ends for
    // memory), and the budget's Exceeded where it has ended otherwise.
    static void claim(std::uint64_t price);

    // What a step claimed at `price` is given to take in a process of its
    // own, which the kernel holds it to: its price and a sixteenth again,
    // and 1 MiB for the coder's own start (what honest pictures take stays
    // within their price), but no more than the room its request has left;
    // and whether that room is what bounds it.
    struct Grant {
        std::uint64_t bytes;
        bool left;
    };
    static Grant grant(std::uint64_t price);

    // A step (`step`, "ping" or "read") claimed at `price` took more than
    // the `given` bytes it had, where `left` says they were the room its
    // request had left: throws Refused, which stops the request's budget
    // where its request alone would have had more room, and is a problem of
    // the picture otherwise.
    [[noreturn]] static void overran(char const* step, std::uint64_t price, std::uint64_t given, bool left);

private:
    std::size_t _width = 0;
    std::size_t _height = 0;
    std::uint64_t _price = 0;
};

} // namespace Quillmere::Image
