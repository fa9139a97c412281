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

    // The body as it was received, for a verifier: while the body still is
    // the text it was read from (received(), below), those very bytes are
    // canonicalized, so that nothing the writer would change (a closing
    // delimiter that the sender left out, a long field line of a part)
    // alters what is hashed; a body that was built or edited is written
    // under `capabilities` as above.
    CanonicalizedBody(Capabilities const& capabilities, Body const& body, bool simple, bool received);

    // The body already written, for a signer that writes it once for the
    // signature and the text alike: `written` holds exactly what the body's
    // encode() wrote, piece by piece; its pieces are canonicalized as they
    // are. REQUIRES: written outlives this object.
    CanonicalizedBody(Filter::Memory const& written, bool simple);

    // True when writing `body` would reproduce the text it holds, piece by
    // piece: a single part held in the transfer encoding its header names;
    // a multipart body whose preamble, delimiter lines, parts (each with
    // its header block and body, checked in turn) and epilogue still lie
    // back to back over its text, as they were read. False for a body that
    // was built or whose parts were changed after reading.
    static bool received(Body const& body);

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
