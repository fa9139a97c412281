#pragma once

#include "mime/auth/status.h"

#include <string>

// The outcome of checking one signature of a MIME entity (RFC 6376 section
// 6): a result word (Status) and, for anything but a pass, a reason text.
// The checks chain from the key's source to the signature:
//
//   initialize(context, entity, signature)   looks the key up in DNS
//   initialize(entity, signature, records)   tries the records in order
//   initialize(entity, signature, record)    checks one key record
//   initialize(entity, signature, key, flag) checks the signature (virtual)
//
// Every form stores the result and the reason in the status and returns the
// result; nothing is thrown: DNS errors become "temperror" (reported
// temporary) or "permerror", any other error "permerror" with the reason
// "Unknown, caught exception". The signature check:
// - the signature must be complete, use rsa-sha256 (rsa-sha1 is no longer
//   accepted, RFC 8301, and nothing else is DKIM), sign From, and not be
//   expired (x= before now; the current second still counts);
// - the key must be an RSA key of at least 1024 bits (RFC 8301);
// - the body is hashed as received (CanonicalizedBody, received form), up
//   to l= bytes when given (l=0: none; beyond the body: "permerror");
// - the header fields named in h= are taken bottom-up, and the signature's
//   own field closes the signed text in its original bytes with the b=
//   value left out, so simple canonicalization sees exactly what the
//   signer signed.
// A status whose check is made by another kind of field (an ARC message
// signature) uses the same forms through the field's virtual complete(),
// key() and original().
//
// The status keeps no reference to the entity or the signature. Texts are
// constants. Intentionally copyable; one thread at a time fills it.

namespace Quillmere::Dns {
class Context;
class DkimRecord;
class DkimRecords;
} // namespace Quillmere::Dns

namespace Quillmere::OpenSSL {
class PublicKey;
} // namespace Quillmere::OpenSSL

namespace Quillmere::Mime {

class DkimSignature;
class Object;

class SignatureStatus : public Status {
public:
    // "permerror" without a reason, until a check fills it.
    SignatureStatus() = default;
    SignatureStatus(SignatureStatus const&) = default;
    SignatureStatus& operator=(SignatureStatus const&) = default;

    // The signature check with `key`; `strict` is the key record's flag
    // "s", which this form does not use (see DkimStatus).
    virtual char const* initialize(Object const& entity, DkimSignature const& signature,
                                   OpenSSL::PublicKey const& key, bool strict);

    ~SignatureStatus() override = default;

    // Checks one key record (k=, s=, h=, p=, t=), reads its key and runs
    // the virtual form.
    char const* initialize(Object const& entity, DkimSignature const& signature, Dns::DkimRecord const& record);

    // Tries the records in order until one passes; the outcome is that of
    // the last record tried. An empty list gives "permerror" and leaves
    // the reason as it was.
    char const* initialize(Object const& entity, DkimSignature const& signature, Dns::DkimRecords const& records);

    // Looks up the TXT records of "<s>._domainkey.<d>" (d= in its ASCII
    // form) with a blocking query on `context` and goes on with the list.
    // Blocks the calling thread until the answer or the time-out.
    char const* initialize(Dns::Context& context, Object const& entity, DkimSignature const& signature);

    // The result: one of the Status pointers.
    char const* result() const { return _result; }

    // The reason of a result other than "pass"; null for a pass or before
    // any check.
    char const* reason() const { return _reason; }

protected:
    // The signature bytes of a b= value: every white space removed (the
    // value may be folded anywhere), then base64 through the library's
    // filter. Throws std::runtime_error "invalid signature data" for a value
    // that gives no bytes.
    static std::string signatureBytes(std::string const& value);

    // Stores the outcome and returns the result.
    char const* outcome(char const* result, char const* reason)
    {
        _result = result;
        _reason = reason;
        return result;
    }

    char const* _result = Status::permerror;
    char const* _reason = nullptr;
};

} // namespace Quillmere::Mime
