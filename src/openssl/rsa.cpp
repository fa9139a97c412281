/*
 * Gives back the held RSA reference when its owner goes.
 */
#include "openssl/rsa.h"

#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

Rsa::~Rsa()
{
    if (_rsa != nullptr) RSA_free(_rsa);
}

} // namespace Quillmere::OpenSSL
