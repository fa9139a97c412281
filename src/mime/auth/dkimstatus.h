#pragma once

#include "mime/auth/signaturestatus.h"

// The outcome of verifying one DKIM-Signature field: the checks of
// SignatureStatus with the AUID check (Auid) in front of the signature
// check, strict when the key record carries the flag "s". An AUID outside
// the signing domain gives "permerror", "Invalid AUID".
//
// Points at the signature it reports on (not owned: the caller keeps it
// alive while the status is used). Intentionally copyable; one thread at
// a time fills it.

namespace Quillmere::Mime {

class DkimStatus : public SignatureStatus {
public:
    // "permerror" without a reason, for `signature`, until a check runs.
    explicit DkimStatus(DkimSignature const& signature) : _signature(&signature) {}

    DkimStatus(DkimStatus const&) = default;
    DkimStatus& operator=(DkimStatus const&) = default;
    ~DkimStatus() override = default;

    using SignatureStatus::initialize;

    // The AUID check, then the signature check.
    char const* initialize(Object const& entity, DkimSignature const& signature, OpenSSL::PublicKey const& key,
                           bool strict) override;

    // The signature reported on.
    DkimSignature const& signature() const { return *_signature; }

private:
    DkimSignature const* _signature;
};

} // namespace Quillmere::Mime
