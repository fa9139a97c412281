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
// Owns its tags. Intentionally copyable. Immutable once read; any number
// of threads may read and write the same signature.

namespace Quillmere::Mime {

class ArcMessageSignature : public DkimSignature {
public:
    // An empty signature: no tags, instance 0.
    ArcMessageSignature() = default;

    // Reads a field value of `length` bytes at `text` (see above).
    ArcMessageSignature(char const* text, size_t length, bool strict);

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
