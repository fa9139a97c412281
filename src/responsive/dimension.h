#pragma once

#include <cstdint>

// The measured size of an image, as the resource loader reports it: width
// and height in pixels, both 0 when loading or measuring failed.
// A plain value; intentionally copyable.

namespace Quillmere::Responsive {

class Dimension {
public:
    Dimension() = default;
    Dimension(uint64_t width, uint64_t height) : width(width), height(height) {}
    Dimension(Dimension const&) = default;
    Dimension& operator=(Dimension const&) = default;
    virtual ~Dimension() = default;

    uint64_t width = 0;
    uint64_t height = 0;
};

} // namespace Quillmere::Responsive
