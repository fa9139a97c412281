#pragma once

#include "openssl/key.h"

#include <cstddef>
#include <string>

// An RSA signature with a named digest ("sha1", "sha256", "sha512", or any
// name the library knows): made by a signer, checked by a verifier.
//
// Holds its own reference on the key (Key), so it stays valid after the key
// object it was made from is gone. Not copyable. Used by one thread at a time.

namespace Quillmere::OpenSSL {

class Signature {
public:
    // A signer. An unknown digest is reported by sign().
    Signature(Key const& key, char const* digest);

    // A verifier of `signature`. Throws Exception "unknown digest" when the
    // library does not know `digest`.
    Signature(Key const& key, char const* digest, std::string const& signature);

    Signature(Signature const&) = delete;
    Signature& operator=(Signature const&) = delete;

    virtual ~Signature() = default;

    // Signs `size` bytes at `data`, keeps the signature and returns it.
    // Throws Exception "unknown digest", or with the library's error when a
    // step of the signing fails.
    std::string const& sign(void const* data, size_t size);

    // Whether the held signature is a correct signature of `size` bytes at
    // `data`. Never throws for a wrong or malformed signature.
    bool verify(void const* data, size_t size) const;

    // The signature made by sign(), or the one given to the verifier.
    std::string const& bytes() const { return _bytes; }

private:
    Key _key;
    evp_md_st const* _digest;
    std::string _bytes;
};

} // namespace Quillmere::OpenSSL
