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
// Intentionally copyable: copies share the one handle (the library counts
// its references), so they sign with the same key and outlive their source.
// The handle is never changed once made; sharing it, rather than giving
// every copy a handle of its own, keeps what the library builds for the
// key on first use (its provider form and the RSA blinding) for every later
// signature, which every new handle would build again.
//
// Threads: the shared handle may sign from several threads at once (each
// signature has a context of its own, and the library locks what it builds
// for the key). An object itself is used by one thread at a time (pem()
// fills a cache).

namespace Quillmere::OpenSSL {

class PrivateKey {
public:
    // Reads, checks and installs the key. Throws Exception: the library's
    // reason text when the text holds no readable key, "Invalid RSA private
    // key" when the key fails its consistency check, "Unable to generate key"
    // when it cannot be installed. A null text counts as empty.
    explicit PrivateKey(char const* text);

    // Shares the handle of `other`; the PEM cache starts empty.
    PrivateKey(PrivateKey const& other);

    // Shares the handle of `other` in place of its own, which is released
    // (holders of a reference of their own on it, such as a Key, keep the
    // old key); the PEM cache starts empty unless it is the same handle.
    PrivateKey& operator=(PrivateKey const& other);

    virtual ~PrivateKey();

    // The key as unencrypted PKCS#8 PEM text, computed on first use.
    std::string const& pem() const;

    // The key handle, for signatures and certificate checks; this object
    // holds a reference on it as long as it has the handle. The key must not
    // be changed through it (copies share it).
    evp_pkey_st* key() const { return _key; }

private:
    evp_pkey_st* _key = nullptr;
    mutable std::string _pem;
};

} // namespace Quillmere::OpenSSL
