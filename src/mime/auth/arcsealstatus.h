#pragma once

#include "mime/auth/signaturestatus.h"

// The outcome of verifying one ARC-Seal of a chain (RFC 8617 section 5.1.1):
// the seal of instance m signs, in relaxed canonicalization, the
// ARC-Authentication-Results and ARC-Message-Signature of every instance
// from 1 to m and the ARC-Seal of every instance below m, in that order,
// then its own field with an empty b= value and no line end. The fields are
// taken from the header through the chain's set order.
//
// The checks, in order, with the reason of a result that is no pass (always
// "permerror"; a pass has no reason):
// - "Not all parameters set in signature": the seal is not complete();
// - "Signature algorithm rsa-sha1 is not accepted": a= is rsa-sha1, whose
//   digest no longer protects a signature (RFC 8301, as for DKIM);
// - "Only RSA keys are supported" and "Public key shorter than 1024 bits":
//   the key must be an RSA key of RFC 8301's minimum size, as for DKIM;
// - "Header hash does not match": the signature does not verify, or the
//   digest could not be made;
// - "Unknown, caught exception": anything else failed: an a= other than
//   rsa-sha256 and rsa-sha512, a b= value that is no base64, an instance
//   outside the order.
// Nothing is thrown. The records are tried through the inherited forms of
// initialize(), which check the key record first.
//
// Points at the seal and the order (not owned: the caller keeps both, and
// the header behind the order, alive and unchanged while the status is
// used). Intentionally copyable; one thread at a time fills it.

namespace Quillmere::Mime {

class ArcSealOrder;
class ArcSealSignature;

class ArcSealStatus : public SignatureStatus {
public:
    // "permerror" without a reason, for `seal` of the chain of `order`,
    // until a check runs.
    ArcSealStatus(ArcSealSignature const& seal, ArcSealOrder const& order) : _signature(&seal), _order(&order) {}

    ArcSealStatus(ArcSealStatus const&) = default;
    ArcSealStatus& operator=(ArcSealStatus const&) = default;
    ~ArcSealStatus() override = default;

    using SignatureStatus::initialize;

    // Verifies the seal given at construction with `key` (see above). The
    // entity, the signature argument and the flag are not used: the seal
    // and its fields come from the order.
    char const* initialize(Object const& entity, DkimSignature const& signature, OpenSSL::PublicKey const& key,
                           bool strict) override;

    // The seal reported on.
    ArcSealSignature const& signature() const { return *_signature; }

    // The set order of its chain.
    ArcSealOrder const& order() const { return *_order; }

private:
    ArcSealSignature const* _signature;
    ArcSealOrder const* _order;
};

} // namespace Quillmere::Mime
