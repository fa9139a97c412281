#pragma once

#include <string>

// The chain validation status of an ARC chain (RFC 8617 section 5.2), as a
// sealer needs it for the cv= of its new ARC-Seal: "none" for a message
// without sets, "pass" when the newest ARC-Message-Signature and every
// ARC-Seal verify, "fail" otherwise, with the reason.
//
// Computed once, from the chain and its keys:
// 1. a chain with a fault fails with the chain's error text;
// 2. a chain without sets is "none";
// 3. the newest ARC-Message-Signature (ArcMessageStatus) with its signer's
//    key records: anything but a pass fails with "Top AMS invalid: " and
//    the status's reason; a signer whose lookup failed fails with the
//    lookup's error text and its temporary flag;
// 4. the seals from the highest instance down (ArcSealStatus), likewise,
//    with "Invalid arc-seal hop[<n>]: " in front of the reason or the
//    lookup's error text;
// 5. "pass".
// A signer that has neither records nor an error is passed over in 3 and
// 4; when everything else passed, the constructor then throws
// std::runtime_error "not enough public keys to determine validity"
// (the keys were fetched for another chain).
//
// The chain validation values are the three texts below, compared by
// pointer. Points at the chain it was made from (not owned: it must outlive
// the status). Intentionally copyable; read-only once made.

namespace Quillmere::Mime {

// The chain validation values: "pass", "fail" and "none".
extern char const* const cvpass;
extern char const* const cvfail;
extern char const* const cvnone;

class ArcPublicKeys;
class ArcSignatures;
class Object;

class ArcStatus {
public:
    // Validates the chain `signatures` of `object` with `keys` (see above).
    // Throws only "not enough public keys to determine validity".
    ArcStatus(Object const& object, ArcSignatures const& signatures, ArcPublicKeys const& keys);

    ArcStatus(ArcStatus const&) = default;
    ArcStatus& operator=(ArcStatus const&) = default;
    virtual ~ArcStatus() = default;

    // The chain the status was made from.
    ArcSignatures const& signatures() const { return *_signatures; }

    // One of cvpass, cvfail and cvnone.
    char const* cv() const { return _cv; }

    // Why the chain fails; empty for "pass" and "none" (and for a failure
    // without a reason).
    std::string const& error() const { return _error; }

    // True when the failure is a DNS failure that may pass on a later try.
    bool temporary() const { return _temporary; }

private:
    ArcSignatures const* _signatures;
    char const* _cv;
    std::string _error;
    bool _temporary = false;
};

} // namespace Quillmere::Mime
