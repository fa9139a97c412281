/*
 * Turns the result code of a failed TLS operation into one message, chosen by the kind of error.
 * The details come from per-thread state, errno and libcrypto's error queue, so it has to run
 * before other calls disturb them.
 */
#include "amqp/sslerrorprinter.h"

#include "amqp/openssl.h"

#include <cerrno>
#include <cstring>

namespace AMQP {

namespace {

// Called by libcrypto for each line of its error queue; nothing may unwind
// into it, so a line that cannot be kept is dropped.
int sslerrorprintercallback(const char* text, size_t length, void* user)
{
    try {
        static_cast<std::string*>(user)->append(text, length);
    } catch (...) {
    }
    return 0;
}

} // namespace

SslErrorPrinter::SslErrorPrinter(int error, const ssl_st* ssl)
{
    // Saved first because the library calls below may change errno.
    int code = errno;
    switch (error) {
    case OpenSSL::SSL_ERROR_SSL: {
        long verified = ssl != nullptr ? OpenSSL::SSL_get_verify_result(ssl) : OpenSSL::X509_V_OK;
        if (verified != OpenSSL::X509_V_OK) {
            const char* reason = OpenSSL::X509_verify_cert_error_string(verified);
            _message = std::string("TLS certificate verification failed: ") + (reason ? reason : "unknown reason");
            // This branch does not print the queue, so it is emptied here; leftover entries could
            // be blamed on a later operation.
            OpenSSL::ERR_clear_error();
            break;
        }
        OpenSSL::ERR_print_errors_cb(&sslerrorprintercallback, &_message);
        if (!_message.empty() && _message.back() == '\n') _message.pop_back();
        if (_message.empty()) _message = "unknown ssl error";
        break;
    }
    case OpenSSL::SSL_ERROR_SYSCALL:
        if (code != 0) {
            char buffer[256];
            // The returned pointer is used because GNU strerror_r may leave the buffer untouched.
            _message = strerror_r(code, buffer, sizeof buffer);
        } else {
            _message = "SSL_R_UNEXPECTED_EOF_WHILE_READING";
        }
        break;
    case OpenSSL::SSL_ERROR_ZERO_RETURN:
        _message = "connection closed by peer";
        break;
    default:
        _message = "unknown ssl error";
        break;
    }
}

} // namespace AMQP
