/*
 * Creates a BIO, turning failure into an exception, and frees it on destruction.
 */
#include "openssl/bio.h"

#include "openssl/errors.h"
#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

Bio::Bio(bio_method_st const* method) : _bio(BIO_new(method))
{
    if (_bio == nullptr) throw Internal::takeError();
}

Bio::~Bio()
{
    BIO_free(_bio);
}

} // namespace Quillmere::OpenSSL
