#pragma once

#include <cstddef>
#include <string>

struct ssl_st;

// The text for a failed TLS operation, made right after it failed (it reads
// errno and libssl's error queue of the calling thread):
// - SSL_ERROR_SSL: the lines of libssl's error queue (the last newline
//   removed); when the peer's certificate was refused, the verification's
//   own reason instead: "TLS certificate verification failed: <reason>";
// - SSL_ERROR_SYSCALL: the system's text for errno, or
//   "SSL_R_UNEXPECTED_EOF_WHILE_READING" when errno is 0;
// - SSL_ERROR_ZERO_RETURN (the peer's clean close): "connection closed by
//   peer";
// - anything else: "unknown ssl error".
// Plain value, intentionally copyable.

namespace AMQP {

class SslErrorPrinter {
public:
    // `ssl` (may be null) is asked for the certificate verification result.
    explicit SslErrorPrinter(int error, const ssl_st* ssl = nullptr);

    const char* data() const { return _message.data(); }
    size_t size() const { return _message.size(); }
    const std::string& message() const { return _message; }

private:
    std::string _message;
};

} // namespace AMQP
