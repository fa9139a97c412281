#pragma once

#include "image/impl.h"

#include <cstddef>
#include <string>

// The width and height of an image in pixels.
//
// GIF, PNG and JPEG (baseline) are measured from their headers by readers of
// our own; every other format, and every image those readers reject
// (progressive JPEG among them), goes to MagickWand when it is installed (see
// Magick for which bytes it may see). An image that cannot be measured is 0 by
// 0: no constructor throws. One that MagickWand did not read for memory says
// why (refused()); the budget of the work it was measured for has ended
// where that work stopped for it (see Magick).
//
// The constructors only read the caller's bytes while they run.
// Thread safety: any number of Images may be measured on different threads.
// A value: intentionally copyable.

namespace Quillmere::Image {

class Image {
public:
    // Measures `size` bytes at `data` whose MIME type is `mime`. Types that do
    // not start with "image/" measure 0 by 0 without reading anything;
    // "image/gif", "image/png", "image/jpg" and "image/jpeg" (exactly, without
    // parameters) try their header reader first; the rest go to MagickWand.
    Image(void const* data, std::size_t size, char const* mime);

    // Asks for the header readers alone (below).
    struct HeadersOnly {};

    // Measures as the constructor above, with the header readers alone:
    // bytes that would go to MagickWand measure 0 by 0 unread, and
    // magickWanted() says so (whoever measures them elsewhere, the daemon's
    // measuring processes, takes them on).
    Image(void const* data, std::size_t size, char const* mime, HeadersOnly);

    // Measures bytes of unknown type: the GIF, PNG and JPEG readers in turn,
    // then MagickWand.
    Image(void const* data, std::size_t size);

    // Measures a file from its first 512 bytes, as the constructor above.
    // A file that cannot be opened measures 0 by 0.
    explicit Image(char const* path);

    // Takes the size of a reader.
    explicit Image(Impl const& impl);

    virtual ~Image() = default;

    // Sets width, then height, from the reader.
    void assign(Impl const& impl);

    std::size_t width() const { return _width; }
    std::size_t height() const { return _height; }

    // Why MagickWand did not read it for memory, as a log names it
    // (Magick::Refused); empty where it was not refused.
    std::string const& refused() const { return _refused; }

    // Whether the bytes were left for MagickWand (HeadersOnly): of a
    // picture's type, no header reader measured them, and they begin as a
    // format MagickWand may read.
    bool magickWanted() const { return _magickWanted; }

private:
    // Runs the header reader `mime` asks for; whether MagickWand is left
    // to measure the bytes (a picture's type that no reader measured).
    bool headers(void const* data, std::size_t size, char const* mime);

    // Tries every reader in turn; stops at the first that measures.
    void measure(void const* data, std::size_t size);

    // Measures through MagickWand; any failure leaves the size alone.
    void magick(void const* data, std::size_t size);

    std::size_t _width = 0;
    std::size_t _height = 0;
    std::string _refused;
    bool _magickWanted = false;
};

} // namespace Quillmere::Image
