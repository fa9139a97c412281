#pragma once

#include "responsive/linkimpl.h"

#include <functional>

// The handle through which a link modifier (linkmodifier.h) sees one link:
// it forwards every operation to a LinkImpl and carries the link's visible
// text as its owner rendered it.
//
// Made on the stack by whoever offers a link to a modifier and never stored;
// it owns neither the implementation nor the label, which must outlive it.
// One thread. Not copyable.

namespace Quillmere::Responsive {

class Link {
public:
    // REQUIRES: impl is not null; impl and label (which may be null) outlive
    // the handle.
    Link(LinkImpl* impl, char const* label) : _impl(impl), _label(label) {}
    Link(Link const&) = delete;
    Link& operator=(Link const&) = delete;
    virtual ~Link() = default;

    // The address, or null.
    char const* url() const { return _impl->url(); }

    // Replaces the address.
    void url(char const* value) { _impl->url(value); }

    // The value of the attribute `name`, or null.
    char const* attribute(char const* name) const { return _impl->attribute(name); }

    // Sets the attribute `name`.
    void attribute(char const* name, char const* value) { _impl->attribute(name, value); }

    // Removes the attribute `name`.
    void removeAttribute(char const* name) { _impl->removeAttribute(name); }

    // Calls `callback` for each attribute.
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const
    {
        _impl->attributes(callback);
    }

    // The link's visible text, or null.
    char const* label() const { return _label; }

    // Whether the link may be rewritten: it has an address that is not
    // empty, is no anchor inside the page ("#...") and no "mailto:" address
    // (compared byte for byte, so "MAILTO:" may be rewritten). Owners offer
    // a link to a modifier only when this holds.
    explicit operator bool() const;

private:
    LinkImpl* _impl;
    char const* _label;
};

} // namespace Quillmere::Responsive
