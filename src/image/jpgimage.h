#pragma once

#include "image/impl.h"

// Measures a baseline JPEG from its start-of-frame (FF C0) segment, walking
// the segments before it by their lengths. Other frame types are not read
// here: the scan then fails and the caller tries MagickWand. Reads the
// caller's bytes in place; the read position points into them only while the
// constructor runs.

namespace Quillmere::Image {

class JpgImage : public ImplEx {
public:
    // Throws std::runtime_error "jpg buffer is too small", "Not a JPEG image",
    // "Incomplete JPEG image", "Corrupted JPEG image" or "Corrupted JPEG image:
    // Missing SOF marker".
    JpgImage(void const* data, std::size_t size);

private:
    // Throws "Incomplete JPEG image" unless `count` bytes are left.
    void need(std::size_t count) const;

    // Moves the position `count` bytes on. REQUIRES: `count` bytes are left.
    void advance(std::size_t count);

    // The 16-bit big-endian value at the position. REQUIRES: 2 bytes left.
    unsigned read16() const;

    // Skips `count` bytes; throws "Incomplete JPEG image" when fewer are left.
    void skip(std::size_t count);

    unsigned char const* _position;
    std::size_t _left;
};

} // namespace Quillmere::Image
