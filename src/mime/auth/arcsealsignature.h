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
// Sealing (the constructor with an ArcSignData, RFC 8617 section 5.1.1):
// the tags are set in the order i, a, s, d (ASCII form), cv and t; the
// signed text is, in relaxed form, the ARC-Authentication-Results,
// ARC-Message-Signature and ARC-Seal field of every earlier set (instance
// 1 first, as the header holds them), then the new set's
// ARC-Authentication-Results and ARC-Message-Signature as their classes
// write them under Capabilities::utf8(), then "arc-seal:", the seal's tags
// and "; b="; the RSA signature, cut as for the ARC-Message-Signature, is
// appended as b=. The message is not changed.
//
// Owns its tags. Intentionally copyable. Immutable once read or signed;
// any number of threads may read and write the same seal.

namespace Quillmere::Mime {

class ArcAuthenticationResults;
class ArcMessageSignature;
class ArcSignData;

class ArcSealSignature : public DkimSignature {
public:
    // An empty seal: no tags, instance 0.
    ArcSealSignature() = default;

    // Reads a field value of `length` bytes at `text` (see above).
    ArcSealSignature(char const* text, size_t length, bool strict = true);

    // Seals `data`'s chain with the new set's other two fields, `results`
    // and `signature`, which are not in the header yet (see above).
    // `capabilities` are those under which the earlier sets are written.
    // Throws the errors of the canonical texts, of the digest ("digest
    // algorithm not set", "unsupported digest algorithm") and of the RSA
    // signature (PartialSignature).
    ArcSealSignature(Capabilities const& capabilities, ArcSignData const& data,
                     ArcAuthenticationResults const& results, ArcMessageSignature const& signature);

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
