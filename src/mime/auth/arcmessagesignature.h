#pragma once

#include "mime/auth/dkimsignature.h"

#include <cstddef>
#include <cstdint>

// The value of an ARC-Message-Signature header field (RFC 8617): a DKIM
// signature of the message, read in ARC mode (the AUID is "@" and d=, no
// DKIM completeness test), with the instance number of its set (i=).
//
// Reading: the DkimSignature reading, then the instance from i=
// (std::stoi: leading digits), then, when strict, the tags i, a, b, bh, d
// and s (tested in that order) and a non-empty h= list. Errors: those of
// DkimSignature, std::out_of_range "map::at" without i= (in both modes),
// std::invalid_argument or std::out_of_range "stoi" for an i= that is no
// number or beyond 32 bits, std::runtime_error "header is incomplete".
// Writing is that of DkimSignature.
//
// Signing (the constructor with an ArcSignData, RFC 8617 section 5.1.1):
// the header fields are picked bottom-up, every DKIM-Signature and every
// field of DkimHeader's 29 default names (never an ARC field, never another
// name), and written in relaxed form under the caller's capabilities; the
// body is hashed in relaxed form with the key's digest. The tags are set in
// the order i, a, q=dns/txt, c=relaxed/relaxed, t, s, d (ASCII form), h, x
// (only with an expiry) and bh; the signed text closes with
// "arc-message-signature:", those tags and "; b=", and the RSA signature,
// in pieces of 72, 74, 74, ... characters joined by single blanks, is
// appended as b=. The message is not changed.
//
// Owns its tags. Intentionally copyable. Immutable once read or signed;
// any number of threads may read and write the same signature.

namespace Quillmere::Mime {

class ArcSignData;

class ArcMessageSignature : public DkimSignature {
public:
    // An empty signature: no tags, instance 0.
    ArcMessageSignature() = default;

    // Reads a field value of `length` bytes at `text` (see above).
    ArcMessageSignature(char const* text, size_t length, bool strict);

    // Signs `data`'s message for the new set (see above): `capabilities`
    // are those under which the message will be written, `expire` the x=
    // time in seconds since 1970 (0: none), `oversign` lists every signed
    // name once more in h=. Throws std::runtime_error "field name requires
    // at least one character" when the header has no field to sign, the
    // errors of the canonical texts and of the digest ("digest algorithm not
    // set", "unsupported digest algorithm") and those of the RSA signature
    // (PartialSignature).
    ArcMessageSignature(Capabilities const& capabilities, ArcSignData const& data, long expire, bool oversign);

    ArcMessageSignature(ArcMessageSignature const&) = default;
    ArcMessageSignature& operator=(ArcMessageSignature const&) = default;
    ArcMessageSignature(ArcMessageSignature&&) = default;
    ArcMessageSignature& operator=(ArcMessageSignature&&) = default;
    ~ArcMessageSignature() override = default;

    // The instance of the set (i=).
    int32_t instance() const { return _instance; }

    // True with the tags i, a, b, bh, d and s and a non-empty h= list.
    bool complete() const override;

    // The field name, "ARC-Message-Signature".
    Key key() const override;

    // The value of the first field of `header` named key() (ASCII case
    // ignored) that reads strictly as an ARC-Message-Signature with the
    // same tags as this one (the i= tag included, so another set's field
    // never matches), or empty_value(). Never throws for a field that does
    // not read. A view into `header`, valid while the header is unchanged.
    Value const& original(Header const& header) const override;

private:
    int32_t _instance = 0;
};

} // namespace Quillmere::Mime
