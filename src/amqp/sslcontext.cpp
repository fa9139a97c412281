/*
 * Ties a libssl context to an object's lifetime: the constructor makes it or throws, the
 * destructor frees it.
 */
#include "amqp/sslcontext.h"

#include "amqp/openssl.h"

#include <stdexcept>

namespace AMQP {

SslContext::SslContext(const ssl_method_st* method) : _context(OpenSSL::SSL_CTX_new(method))
{
    if (_context == nullptr) throw std::runtime_error("failed to construct ssl context");
}

SslContext::~SslContext() { OpenSSL::SSL_CTX_free(_context); }

} // namespace AMQP
