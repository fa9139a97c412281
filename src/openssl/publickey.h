#pragma once

#include "openssl/types.h"

// A public key, read from a DNS key record or configuration text.
//
// Owns one OpenSSL key handle (EVP_PKEY), released when the object goes. The
// text may be a PEM block (SubjectPublicKeyInfo) or only its base64 body,
// with or without line breaks and blanks. Not copyable; signatures take
// references of their own (Key). Used by one thread at a time.

namespace Quillmere::OpenSSL {

class PublicKey {
public:
    // Reads the key. Throws Exception with the library's reason text when the
    // text holds no readable public key. A null text counts as empty.
    explicit PublicKey(char const* text);

    PublicKey(PublicKey const&) = delete;
    PublicKey& operator=(PublicKey const&) = delete;

    virtual ~PublicKey();

    // The key handle; it stays owned by this object.
    evp_pkey_st* key() const { return _key; }

private:
    evp_pkey_st* _key;
};

} // namespace Quillmere::OpenSSL
