#pragma once

#include <cstddef>

// One item that a conversion loaded from outside (a picture, a feed, a
// text): read-only, shared as std::shared_ptr<Resource const> between the
// loader and the blocks that asked for it.
//
// The bytes belong to the resource and stay valid as long as it lives.
// Implementations are immutable; safe to read from several threads.

namespace Quillmere::Responsive {

class Resource {
public:
    Resource() = default;
    Resource(Resource const&) = delete;
    Resource& operator=(Resource const&) = delete;
    virtual ~Resource() = default;

    // The name the server or the address gave (may be empty, never null).
    virtual char const* name() const = 0;

    // The first of size() bytes (may be null when size() is 0).
    virtual char const* data() const = 0;

    // The MIME type text, for instance "image/png".
    virtual char const* type() const = 0;

    // The content type a message part of these bytes takes: type() with
    // the parameters the part carries from where the bytes came (a served
    // charset, "text/plain; charset=iso-8859-1"). type() unless an
    // implementation knows more.
    virtual char const* contentType() const { return type(); }

    // The number of bytes.
    virtual size_t size() const = 0;
};

} // namespace Quillmere::Responsive
