/*
 * Ties an SSL object's lifetime to one wrapper at a time, with null marking a wrapper that has
 * nothing to free.
 */
#include "amqp/sslwrapper.h"

#include "amqp/openssl.h"

#include <stdexcept>
#include <utility>

namespace AMQP {

SslWrapper::SslWrapper(ssl_ctx_st* context) : _ssl(OpenSSL::SSL_new(context))
{
    if (_ssl == nullptr) throw std::runtime_error("failed to construct ssl structure");
}

SslWrapper::SslWrapper(SslWrapper&& other) noexcept : _ssl(std::exchange(other._ssl, nullptr)) {}

SslWrapper& SslWrapper::operator=(SslWrapper&& other) noexcept
{
    // Without this check, self-assignment would free the object and then keep the dangling
    // pointer.
    if (this == &other) return *this;
    if (_ssl != nullptr) OpenSSL::SSL_free(_ssl);
    _ssl = std::exchange(other._ssl, nullptr);
    return *this;
}

SslWrapper::~SslWrapper()
{
    if (_ssl != nullptr) OpenSSL::SSL_free(_ssl);
}

} // namespace AMQP
