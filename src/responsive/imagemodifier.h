#pragma once

#include "responsive/modifier.h"

// A modifier that may read and rewrite the attributes of every image of a
// document (the pictures of image and html blocks, raw HTML, the tracking
// pixel) through an Image handle. See modifier.h.

namespace Quillmere::Responsive {

class Image;

class ImageModifier : public virtual Modifier {
public:
    bool isImageModifier() const override { return true; }

    // Looks at one image and may change its attributes ("src" is its
    // address). The handle is valid during the call only.
    virtual void replaceImage(Image& image) = 0;
};

} // namespace Quillmere::Responsive
