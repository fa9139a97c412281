#pragma once

#include "image/impl.h"

// Measures a GIF (87a or 89a) from its logical screen descriptor. Reads the
// caller's bytes in place and keeps no pointer to them.

namespace Quillmere::Image {

class GifImage : public ImplEx {
public:
    // Throws std::runtime_error "gif buffer is too small" or "not a gif image".
    GifImage(void const* data, std::size_t size);
};

} // namespace Quillmere::Image
