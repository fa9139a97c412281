#pragma once

struct ssl_st;
struct ssl_ctx_st;

// Owns one TLS connection object (SSL) of the AMQP library's libssl binding.
// It moves from TLS state to TLS state and is released with the last of
// them.
//
// Memory: SSL_free() in the destructor unless moved from. Move-only (the
// source is left empty). Thread safety: one thread at a time.

namespace AMQP {

class SslWrapper {
public:
    // SSL_new(context). Raises std::runtime_error "failed to construct ssl
    // structure" when libssl makes none.
    explicit SslWrapper(ssl_ctx_st* context);
    SslWrapper(SslWrapper&& other) noexcept;
    SslWrapper& operator=(SslWrapper&& other) noexcept;
    SslWrapper(const SslWrapper&) = delete;
    SslWrapper& operator=(const SslWrapper&) = delete;
    virtual ~SslWrapper();

    // The object (stays owned by this wrapper); null after a move.
    operator ssl_st*() const { return _ssl; }

private:
    ssl_st* _ssl;
};

} // namespace AMQP
