#pragma once

#include <functional>

// What stands behind a Link handle (link.h): one link of a document as the
// object that owns it exposes it to a link modifier, whatever its source (an
// "a" element of raw HTML, a block's link object, a social platform link).
//
// Every implementation records whether anything was written through it, so
// that its owner can tell afterwards whether a modifier changed the link and
// only then build a changed copy of itself.
//
// Texts returned by url() and attribute() stay valid until the next write
// through the same object or until the wrapped link goes; callers copy what
// they keep. Implementations live on the stack of the operation that offers
// the link and are used by one thread. Not copyable.

namespace Quillmere::Responsive {

class LinkImpl {
public:
    LinkImpl() = default;
    LinkImpl(LinkImpl const&) = delete;
    LinkImpl& operator=(LinkImpl const&) = delete;
    virtual ~LinkImpl() = default;

    // The link's address, or null.
    virtual char const* url() const = 0;

    // Replaces the address.
    virtual void url(char const* value) = 0;

    // The value of the attribute `name`, or null.
    virtual char const* attribute(char const* name) const = 0;

    // Sets the attribute `name` to `value`.
    virtual void attribute(char const* name, char const* value) = 0;

    // Removes the attribute `name`.
    virtual void removeAttribute(char const* name) = 0;

    // Calls `callback` once for each attribute (name, value).
    virtual void attributes(std::function<void(char const* name, char const* value)> const& callback) const = 0;
};

} // namespace Quillmere::Responsive
