#pragma once

struct ssl_ctx_st;
struct ssl_method_st;

// Owns one TLS context (SSL_CTX) of the AMQP library's libssl binding.
//
// Memory: the context is released with the object; connections made from it
// hold their own reference inside libssl, so it may go before them.
// Not copyable, not movable. Thread safety: one thread at a time.

namespace AMQP {

class SslContext {
public:
    // SSL_CTX_new(method). Raises std::runtime_error "failed to construct
    // ssl context" when libssl makes none.
    explicit SslContext(const ssl_method_st* method);
    SslContext(const SslContext&) = delete;
    SslContext& operator=(const SslContext&) = delete;
    virtual ~SslContext();

    // The context (stays owned by this object).
    operator ssl_ctx_st*() const { return _context; }

private:
    ssl_ctx_st* _context;
};

} // namespace AMQP
