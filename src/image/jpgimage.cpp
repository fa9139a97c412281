#include "image/jpgimage.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Image {

JpgImage::JpgImage(void const* data, std::size_t size)
    : _position(static_cast<unsigned char const*>(data)), _left(size)
{
    if (size < 27) throw std::runtime_error("jpg buffer is too small");
    if (_position[0] != 0xff || _position[1] != 0xd8) throw std::runtime_error("Not a JPEG image");
    advance(2);

    // Every pass starts with at least two bytes left: the size test above
    // leaves 25, and every skip ends with the same test.
    while (true) {
        unsigned char const first = _position[0];
        unsigned char const second = _position[1];
        advance(2);

        // Any two bytes count as a marker: fill bytes are not looked for.
        if (first == 0xff && second == 0xe0) {
            need(2);
            unsigned length = read16();
            advance(2);
            need(5);
            if (std::memcmp(_position, "JFIF", 5) != 0) throw std::runtime_error("Corrupted JPEG image");
            advance(5);
            // A length too short to hold what was just read counts as too long.
            if (length < 7) throw std::runtime_error("Incomplete JPEG image");
            skip(length - 7);
        } else if (first == 0xff && second == 0xc0) {
            // Segment length and sample precision, then height before width.
            need(3);
            advance(3);
            need(2);
            _height = read16();
            advance(2);
            need(2);
            _width = read16();
            return;
        } else if (first == 0xff && second == 0xd9) {
            throw std::runtime_error("Corrupted JPEG image: Missing SOF marker");
        } else {
            need(2);
            unsigned length = read16();
            advance(2);
            if (length < 2) throw std::runtime_error("Incomplete JPEG image");
            skip(length - 2);
        }
        need(2);
    }
}

void JpgImage::need(std::size_t count) const
{
    if (_left < count) throw std::runtime_error("Incomplete JPEG image");
}

void JpgImage::advance(std::size_t count)
{
    _position += count;
    _left -= count;
}

unsigned JpgImage::read16() const { return (_position[0] << 8u) | _position[1]; }

void JpgImage::skip(std::size_t count)
{
    need(count);
    advance(count);
}

} // namespace Quillmere::Image
