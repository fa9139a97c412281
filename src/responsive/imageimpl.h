#pragma once

// What stands behind an Image handle (image.h): one image of a document as
// the object that owns it exposes it to an image modifier (an "img" element
// of raw HTML, an image block's JSON, the tracking pixel). The image's
// address is its attribute "src".
//
// Every implementation records whether anything was written through it, so
// that its owner can tell afterwards whether a modifier changed the image.
// Texts returned by attribute() stay valid until the next write through the
// same object or until the wrapped image goes. Used by one thread; not
// copyable.

namespace Quillmere::Responsive {

class ImageImpl {
public:
    ImageImpl() = default;
    ImageImpl(ImageImpl const&) = delete;
    ImageImpl& operator=(ImageImpl const&) = delete;
    virtual ~ImageImpl() = default;

    // The value of the attribute `name` (see the implementation for what a
    // missing attribute reads as).
    virtual char const* attribute(char const* name) const = 0;

    // Sets the attribute `name` to `value`.
    virtual void attribute(char const* name, char const* value) = 0;

    // Removes the attribute `name`.
    virtual void removeAttribute(char const* name) = 0;
};

} // namespace Quillmere::Responsive
