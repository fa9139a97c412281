/*
 * Checks the PNG signature and the first chunk's type, then takes both sides from fixed offsets
 * without decoding anything.
 */
#include "image/pngimage.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Image {

namespace {

unsigned long big32(unsigned char const* p)
{
    // Widened before shifting: a byte of 0x80 or more, promoted to int, would overflow at 24 bits.
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

} // namespace

PngImage::PngImage(void const* data, std::size_t size)
{
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    auto bytes = static_cast<unsigned char const*>(data);
    // Signature 8, chunk length 4, type 4, width 4, height 4: 24 bytes cover every read below.
    if (size < 24) throw std::runtime_error("png buffer is too small");
    if (std::memcmp(bytes, signature, sizeof signature) != 0) throw std::runtime_error("not a png image");
    for (int i = 0; i < 4; ++i) {
        // Either case matches, so "ihdr" passes too.
        if (std::toupper(bytes[12 + i]) != "IHDR"[i]) throw std::runtime_error("png header chunk missing");
    }
    _width = big32(bytes + 16);
    _height = big32(bytes + 20);
}

} // namespace Quillmere::Image
