/*
 * Checks the signature, then takes width and height from the four bytes behind it, hence the
 * minimum of 10 bytes.
 */
#include "image/gifimage.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Image {

namespace {

// Low byte first: 0x40 0x01 gives 320.
unsigned little16(unsigned char const* p) { return p[0] | (p[1] << 8u); }

} // namespace

GifImage::GifImage(void const* data, std::size_t size)
{
    auto bytes = static_cast<unsigned char const*>(data);
    if (size < 10) throw std::runtime_error("gif buffer is too small");
    if (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0) {
        throw std::runtime_error("not a gif image");
    }
    _width = little16(bytes + 6);
    _height = little16(bytes + 8);
}

} // namespace Quillmere::Image
