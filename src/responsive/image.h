#pragma once

#include "responsive/imageimpl.h"

// The handle through which an image modifier (imagemodifier.h) sees one
// image: it forwards every operation to an ImageImpl. The address is the
// attribute "src".
//
// Made on the stack by whoever offers an image to a modifier and never
// stored; it does not own the implementation, which must outlive it. One
// thread. Not copyable.

namespace Quillmere::Responsive {

class Image {
public:
    // REQUIRES: impl is not null and outlives the handle.
    explicit Image(ImageImpl* impl) : _impl(impl) {}
    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;
    virtual ~Image() = default;

    // The value of the attribute `name`.
    char const* attribute(char const* name) const { return _impl->attribute(name); }

    // Sets the attribute `name`.
    void attribute(char const* name, char const* value) { _impl->attribute(name, value); }

    // Removes the attribute `name`.
    void removeAttribute(char const* name) { _impl->removeAttribute(name); }

    // Always true: every image is offered, also one without "src".
    explicit operator bool() const { return true; }

private:
    ImageImpl* _impl;
};

} // namespace Quillmere::Responsive
