/*
 * Reads a public key through the shared PEM reader and frees its handle at destruction.
 */
#include "openssl/publickey.h"

#include "openssl/openssl.h"
#include "openssl/pemtext.h"

namespace Quillmere::OpenSSL {

PublicKey::PublicKey(char const* text) : _key(Internal::readPem(text, "PUBLIC KEY", &PEM_read_bio_PUBKEY)) {}

PublicKey::~PublicKey()
{
    if (_key != nullptr) EVP_PKEY_free(_key);
}

} // namespace Quillmere::OpenSSL
