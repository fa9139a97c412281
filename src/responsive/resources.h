#pragma once

#include "responsive/dimension.h"

#include <functional>
#include <memory>

// The interface through which the blocks of a conversion load what they
// need from outside. A caller asks for an address and gets the loaded item
// later, through its callback, on the conversion's event loop (or at once,
// before the request returns, for instance when the address is refused). A
// failed load is an empty pointer, never an exception.
//
// The callbacks a block hands over may throw std::runtime_error to report a
// problem of that block ("HTML: Unable to retrieve content " and the
// address); the implementations that drive a conversion collect those texts.
//
// Ownership: the caller keeps the resources alive until every callback it
// asked for has run. One conversion uses one Resources object, on one
// thread. Not copyable.

namespace Quillmere::Responsive {

class Image;
class Resource;

class Resources {
public:
    // Called exactly once per request, with the item or an empty pointer.
    using Callback = std::function<void(std::shared_ptr<Resource const> const&)>;

    // Called exactly once per measuring request, with the picture's size (0
    // by 0 when it could not be loaded or measured).
    using DimensionCallback = std::function<void(Dimension const&)>;

    Resources() = default;
    Resources(Resources const&) = delete;
    Resources& operator=(Resources const&) = delete;
    virtual ~Resources() = default;

    // Loads an address as a document's author wrote it: in its canonical URL
    // form (blanks in the path as "%20", query values encoded again) when it
    // parses as an http or https address, otherwise as given. A null name
    // counts as the empty text.
    virtual void raw(char const* name, Callback const& callback);

    // Loads an address that is in canonical form already.
    virtual void get(char const* url, Callback const& callback) = 0;

    // Loads the picture behind an image: its attribute "src", read during
    // the call, through raw(). The image handle need not outlive the call.
    virtual void image(Image const& image, Callback const& callback);

    // Measures the picture behind an image: loads it through image() and
    // answers its width and height in pixels, 0 by 0 when the load failed or
    // the bytes could not be measured. What `callback` throws passes to
    // whoever delivers the load, as from any other load callback.
    virtual void dimension(Image const& image, DimensionCallback const& callback);

    // Called by the party that started a series of loads once it has started
    // them all. Default: nothing (implementations that count loads or drive
    // a loop of their own act here).
    virtual void run();
};

} // namespace Quillmere::Responsive
