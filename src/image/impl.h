#pragma once

#include <cstddef>

// The readers behind Image: each measures one kind of image.
//
// Impl is the interface; ImplEx keeps the two numbers for the readers that
// work them out once in their constructor (the header readers). A reader
// either measures in its constructor or throws std::runtime_error with the
// reason; the reasons never leave Image.
//
// Readers live inside one Image constructor; not copyable.

namespace Quillmere::Image {

class Impl {
public:
    Impl() = default;
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    virtual ~Impl() = default;

    // Width in pixels.
    virtual std::size_t width() const = 0;

    // Height in pixels.
    virtual std::size_t height() const = 0;
};

class ImplEx : public Impl {
public:
    std::size_t width() const override { return _width; }
    std::size_t height() const override { return _height; }

protected:
    // Set by the derived constructor.
    std::size_t _width = 0;
    std::size_t _height = 0;
};

} // namespace Quillmere::Image
