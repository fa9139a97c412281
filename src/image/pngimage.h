#pragma once

#include "image/impl.h"

// Measures a PNG from its IHDR chunk. Reads the caller's bytes in place and
// keeps no pointer to them.

namespace Quillmere::Image {

class PngImage : public ImplEx {
public:
    // Throws std::runtime_error "png buffer is too small", "not a png image"
    // or "png header chunk missing".
    PngImage(void const* data, std::size_t size);
};

} // namespace Quillmere::Image
