#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The body hashes (bh= values) of one message for the keys that sign it in
// one go. A message usually signs with two keys of the same body
// canonicalization, and canonicalizing and digesting a body with its
// pictures costs most of a signature after the RSA step: so the body is
// canonicalized and hashed once for each distinct (body canonicalization,
// digest, length limit), when a key first asks for it, and every key that
// asks for the same gets the kept value. Those are the very bytes a key
// alone would hash, so its signature is the same.
//
// The body is read either from the text the caller has written already (a
// Memory that holds exactly what the body's encode() writes under the
// signer's capabilities) or by writing it anew under the capabilities for
// each hash; a hash taken while the caller wrote the text (BodyDigest) is
// kept as it is, without a pass. Only the values are kept, never a
// canonical copy of the body (as large as the body): that lives only while
// it is hashed. A hash that fails keeps nothing; the next key that asks
// tries again and meets the same error, as it would alone.
//
// Does not own the body, the capabilities or the written text; they must
// outlive the object and stay unchanged while it is in use (signing adds
// header fields, which the body does not write). Not copyable (it stands
// for one body); not thread-safe.

namespace Quillmere::Filter {
class Memory;
}

namespace Quillmere::Mime {

class Body;
class BodyDigest;
class Capabilities;

class BodyHashes {
public:
    // Hashes `body` as its encode() writes it under `capabilities`.
    // REQUIRES: both outlive the object.
    BodyHashes(Capabilities const& capabilities, Body const& body);

    // Hashes `written`, which holds exactly what the body's encode() wrote,
    // piece by piece. REQUIRES: written outlives the object.
    explicit BodyHashes(Filter::Memory const& written);

    BodyHashes(BodyHashes const&) = delete;
    BodyHashes& operator=(BodyHashes const&) = delete;
    virtual ~BodyHashes() = default;

    // The base64 digest of the body under the simple (`simple`) or relaxed
    // body canonicalization, with the digest of the signing algorithm named
    // `algorithm` ("rsa-sha256"), over the first `length` canonical bytes
    // (all of them for 0): made on the first call for that canonicalization,
    // digest and length, the kept value afterwards. Throws what a signer
    // alone meets, in the same order: the errors of writing the body, then
    // those of Algorithm for a name that is no algorithm (null or empty
    // included), then those of BodyHash.
    std::string hash(bool simple, char const* algorithm, size_t length = 0);

    // Takes the hash that `digest` made of the body while it was written
    // (for its canonicalization and algorithm, over all canonical bytes):
    // hash() answers it from then on without a pass of its own.
    // REQUIRES: what passed through `digest` is exactly what this object
    // would hash.
    void keep(BodyDigest& digest);

    // How many times the body was canonicalized and digested (calls that
    // threw included): one per distinct hash asked for, unless one failed
    // or was kept.
    size_t passes() const { return _passes; }

private:
    struct Kept {
        bool simple;
        int digest;
        size_t length;
        std::string value;
    };

    // Canonicalizes the body and digests it.
    std::string digest(bool simple, char const* algorithm, size_t length) const;

    Capabilities const* _capabilities = nullptr;
    Body const* _body = nullptr;
    Filter::Memory const* _written = nullptr;
    std::vector<Kept> _kept;
    size_t _passes = 0;
};

} // namespace Quillmere::Mime
