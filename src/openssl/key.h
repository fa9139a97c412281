#pragma once

#include "openssl/types.h"

// A reference to an existing OpenSSL key (EVP_PKEY), as a signature holds it.
//
// Takes a reference of its own when made and gives it back when destroyed,
// so it stays valid after the PrivateKey or PublicKey it came from is gone.
// Not copyable. Used by one thread at a time; the reference count itself is
// the library's.

namespace Quillmere::OpenSSL {

class Key {
public:
    // Takes a new reference on `key` (EVP_PKEY_up_ref). Throws Exception with
    // the library's error when that fails, "no key" for a null `key`.
    explicit Key(evp_pkey_st* key);

    Key(Key const&) = delete;
    Key& operator=(Key const&) = delete;

    // Gives the reference back (EVP_PKEY_free).
    virtual ~Key();

    // The key handle; the reference stays owned by this object.
    evp_pkey_st* key() const { return _key; }

private:
    evp_pkey_st* _key;
};

} // namespace Quillmere::OpenSSL
