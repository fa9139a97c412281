/*
 * Chooses a non-null message for the base class, from an error code or a caller's text.
 */
#include "openssl/exception.h"

#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

namespace {

char const* reason(unsigned long code)
{
    if (code == 0) return "Unknown error code";
    char const* text = ERR_reason_error_string(code);
    return text != nullptr ? text : "Unknown error: error strings not loaded";
}

} // namespace

// std::runtime_error copies the text, so the library's string need not outlive this call.
Exception::Exception(unsigned long code) : std::runtime_error(reason(code)) {}

Exception::Exception(char const* message) : std::runtime_error(message != nullptr ? message : "Unknown error") {}

} // namespace Quillmere::OpenSSL
