#pragma once

#include "mime/capabilities.h"

#include "filter/memory.h"

#include <cstddef>

// The canonical body of a MIME body for DKIM and ARC (see CanonicalizeBody):
// the body as its own encode() writes it under the given capabilities (for
// a multipart body: preamble, delimiter lines and every part with its
// header and body, exactly as the message will be written), canonicalized
// in one streaming pass into a Memory, then joined once into one piece for
// the digest.
//
// The Memory may keep pointers into the body's text (the stable runs), so
// the body and the bytes it views must outlive this object. Not copyable or
// movable (the Memory is not); not thread-safe; read-only once made.

namespace Quillmere::Mime {

class Body;

class CanonicalizedBody {
public:
    // Writes `body` under `capabilities` through the simple or relaxed
    // canonicalization. Passes the errors of the body's encode().
    CanonicalizedBody(Capabilities const& capabilities, Body const& body, bool simple);

    CanonicalizedBody(CanonicalizedBody const&) = delete;
    CanonicalizedBody& operator=(CanonicalizedBody const&) = delete;
    virtual ~CanonicalizedBody() = default;

    // The canonical text: `size()` bytes at `data()` (never null).
    char const* data() const { return _data; }
    size_t size() const { return _size; }

    // The Memory that holds the canonical text, in one piece.
    Filter::Memory const& canonical() const { return _canonical; }

private:
    Filter::Memory _canonical;
    char const* _data = "";
    size_t _size = 0;
};

} // namespace Quillmere::Mime
