#pragma once

#include "mime/auth/signaturestatus.h"

// The outcome of verifying the newest ARC-Message-Signature of a chain
// (RFC 8617 section 5.2, step 4): the checks of SignatureStatus, without the
// AUID check of a DKIM signature. The signature's own key() and original()
// make those checks find and canonicalize the ARC-Message-Signature field.
//
// Points at the signature it reports on (not owned: the caller keeps it
// alive while the status is used). Intentionally copyable; one thread at a
// time fills it.

namespace Quillmere::Mime {

class ArcMessageSignature;

class ArcMessageStatus : public SignatureStatus {
public:
    // "permerror" without a reason, for `signature`, until a check runs.
    explicit ArcMessageStatus(ArcMessageSignature const& signature) : _signature(&signature) {}

    ArcMessageStatus(ArcMessageStatus const&) = default;
    ArcMessageStatus& operator=(ArcMessageStatus const&) = default;
    ~ArcMessageStatus() override = default;

    // The signature reported on.
    ArcMessageSignature const& signature() const { return *_signature; }

private:
    ArcMessageSignature const* _signature;
};

} // namespace Quillmere::Mime
