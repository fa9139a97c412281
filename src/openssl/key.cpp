/*
 * Pairs one reference taken with one given back.
 */
#include "openssl/key.h"

#include "openssl/errors.h"
#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

Key::Key(evp_pkey_st* key) : _key(key)
{
    if (key == nullptr) throw Exception("no key");
    // Throwing from the constructor skips the destructor, so an untaken reference is never
    // released.
    if (EVP_PKEY_up_ref(key) != 1) throw Internal::takeError();
}

Key::~Key()
{
    EVP_PKEY_free(_key);
}

} // namespace Quillmere::OpenSSL
