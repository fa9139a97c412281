#pragma once

#include "openssl/types.h"

#include <string>

// An RSA private key, read from configuration text.
//
// Owns one OpenSSL key handle (EVP_PKEY), released when the object goes. The
// text may be a PEM block (PKCS#1 or PKCS#8, unencrypted) or only the base64
// body of a PKCS#1 key, with or without line breaks and blanks. An encrypted
// key is refused, never prompted for.
//
// Intentionally copyable: a copy has a handle of its own that shares the
// RSA key of its source, so it signs with the same key and outlives the
// source. Used by one thread at a time (pem() fills a cache).

namespace Quillmere::OpenSSL {

class PrivateKey {
public:
    // Reads, checks and installs the key. Throws Exception: the library's
    // reason text when the text holds no readable key, "Invalid RSA private
    // key" when the key fails its consistency check, "Unable to generate key"
    // when it cannot be installed. A null text counts as empty.
    explicit PrivateKey(char const* text);

    // A new handle with the RSA key of `other`; the PEM cache starts empty.
    PrivateKey(PrivateKey const& other);

    // Takes the RSA key of `other` unless both already hold the same key (by
    // their PEM texts); the handle stays this object's own.
    PrivateKey& operator=(PrivateKey const& other);

    virtual ~PrivateKey();

    // The key as unencrypted PKCS#8 PEM text, computed on first use.
    std::string const& pem() const;

    // The key handle, for signatures and certificate checks; it stays owned
    // by this object.
    evp_pkey_st* key() const { return _key; }

private:
    evp_pkey_st* _key = nullptr;
    mutable std::string _pem;
};

} // namespace Quillmere::OpenSSL
