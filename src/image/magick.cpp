#include "image/magick.h"

#include "toolbox/budget.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Image {

namespace {

bool startsWith(unsigned char const* data, std::size_t size, void const* prefix, std::size_t length)
{
    return size >= length && std::memcmp(data, prefix, length) == 0;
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

Magick::Magick(void const* data, std::size_t size) : _library(Library::instance())
{
    if (!_library.bounded()) throw std::runtime_error("MagickWand cannot be bounded");
    char const* format = coder(data, size);
    if (format == nullptr) throw std::runtime_error("not a raster image");

    // Reading decodes every pixel at once (four channels of 16 bits each in
    // ImageMagick's cache), beyond any look of the work it is done for: that
    // work's memory is looked at first with them counted in, the size read
    // from the image's header.
    if (std::size_t const pixels = pinged(format, data, size)) Toolbox::Budget::making(8 * uint64_t(pixels));

    _wand = _library.NewMagickWand();
    if (_wand == nullptr) throw std::runtime_error("no MagickWand");

    // With the format set, the blob is read as "FORMAT:" and ImageMagick does
    // not look at the bytes to choose another coder.
    if (_library.MagickSetFormat(_wand, format) == 0) {
        _library.DestroyMagickWand(_wand);
        throw std::runtime_error("MagickWand refused the format");
    }

    // A blob it cannot read leaves the wand without an image, which measures
    // 0 by 0; a damaged image it could still read keeps its size.
    _library.MagickReadImageBlob(_wand, data, size);
}

Magick::~Magick() { _library.DestroyMagickWand(_wand); }

std::size_t Magick::pinged(char const* format, void const* data, std::size_t size) const
{
    if (!_library.MagickPingImageBlob) return 0;
    MagickWand* const wand = _library.NewMagickWand();
    if (wand == nullptr) return 0;
    std::size_t pixels = 0;
    if (_library.MagickSetFormat(wand, format) != 0 && _library.MagickPingImageBlob(wand, data, size) != 0) {
        std::size_t const width = _library.MagickGetImageWidth(wand);
        std::size_t const height = _library.MagickGetImageHeight(wand);
        // The library's own limits bound each side.
        if (width != 0 && height <= SIZE_MAX / width) pixels = width * height;
    }
    _library.DestroyMagickWand(wand);
    return pixels;
}

std::size_t Magick::width() const { return _library.MagickGetImageWidth(_wand); }

std::size_t Magick::height() const { return _library.MagickGetImageHeight(_wand); }

} // namespace Quillmere::Image
