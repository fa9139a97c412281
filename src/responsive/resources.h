#pragma once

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

class Resource;

class Resources {
public:
    // Called exactly once per request, with the item or an empty pointer.
    using Callback = std::function<void(std::shared_ptr<Resource const> const&)>;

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
};

} // namespace Quillmere::Responsive
