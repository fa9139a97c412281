#pragma once

#include "mime/auth/dkimsignature.h"

#include <cstddef>
#include <cstdint>

// The value of an ARC-Seal header field (RFC 8617): a signature over the
// ARC sets, read as a DkimSignature in ARC mode, with the instance number
// of its set (i=) and the chain validation status (cv=, read through
// tag("cv")).
//
// Reading: as ArcMessageSignature, with the tags i, a, b, cv, d, s and t
// required when strict and no h= list. Errors: those of DkimSignature,
// std::out_of_range "map::at" without i= (in both modes),
// std::invalid_argument or std::out_of_range "stoi" for a bad i=,
// std::runtime_error "header is incomplete". Writing is that of
// DkimSignature.
//
// Owns its tags. Intentionally copyable. Immutable once read; any number
// of threads may read and write the same seal.

namespace Quillmere::Mime {

class ArcSealSignature : public DkimSignature {
public:
    // An empty seal: no tags, instance 0.
    ArcSealSignature() = default;

    // Reads a field value of `length` bytes at `text` (see above).
    ArcSealSignature(char const* text, size_t length, bool strict = true);

    ArcSealSignature(ArcSealSignature const&) = default;
    ArcSealSignature& operator=(ArcSealSignature const&) = default;
    ArcSealSignature(ArcSealSignature&&) = default;
    ArcSealSignature& operator=(ArcSealSignature&&) = default;
    ~ArcSealSignature() override = default;

    // The instance of the set (i=).
    int32_t instance() const { return _instance; }

    // True with the tags i, a, b, cv, d, s and t.
    bool complete() const override;

    // The field name, "ARC-Seal".
    Key key() const override;

private:
    int32_t _instance = 0;
};

} // namespace Quillmere::Mime
