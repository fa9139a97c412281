/*
 * Turns the thread's OpenSSL error queue into an exception, reading the oldest code before
 * clearing.
 */
#include "openssl/errors.h"

#include "openssl/openssl.h"

namespace Quillmere::OpenSSL::Internal {

Exception takeError()
{
    Exception error(ERR_get_error());
    ERR_clear_error();
    return error;
}

void clearErrors()
{
    ERR_clear_error();
}

} // namespace Quillmere::OpenSSL::Internal
