/*
 * Puts the AUID check in front of the inherited signature check. The record forms inherited from
 * SignatureStatus end in the virtual key form, so they pass through this check too. The questions
 * of DkimSignature fill a temporary DkimStatus and keep only whether it passed.
 */
#include "mime/auth/dkimstatus.h"

#include "mime/auth/auid.h"
#include "mime/auth/dkimsignature.h"

#include "dns/dkimrecord.h"

namespace Quillmere::Mime {

char const* DkimStatus::initialize(Object const& entity, DkimSignature const& signature,
                                   OpenSSL::PublicKey const& key, bool strict)
{
    if (!Auid(signature).valid(strict)) return outcome(permerror, "Invalid AUID");
    return SignatureStatus::initialize(entity, signature, key, strict);
}

// ---- The signature's own questions ----

bool DkimSignature::valid(Object const& entity, Dns::DkimRecord const& record) const
{
    DkimStatus status(*this);
    return status.initialize(entity, *this, record) == Status::pass;
}

bool DkimSignature::valid(Object const& entity, Dns::DkimRecords const& records) const
{
    DkimStatus status(*this);
    // The records are tried in turn until one passes, so one matching key among several is enough.
    return status.initialize(entity, *this, records) == Status::pass;
}

bool DkimSignature::valid(Object const& entity, OpenSSL::PublicKey const& key, bool strict) const
{
    DkimStatus status(*this);
    return status.initialize(entity, *this, key, strict) == Status::pass;
}

} // namespace Quillmere::Mime
