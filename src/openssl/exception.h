#pragma once

#include <stdexcept>

// The failure of the OpenSSL key, signature and TLS classes.
//
// Made from an OpenSSL error code (the message is the library's reason text
// for it) or from a message of its own. Intentionally copyable.

namespace Quillmere::OpenSSL {

class Exception : public std::runtime_error {
public:
    // The reason text of `code`: "Unknown error code" for 0 (an empty error
    // queue), "Unknown error: error strings not loaded" when the library has
    // no text for it.
    explicit Exception(unsigned long code);

    // The given message; a null message reads "Unknown error".
    explicit Exception(char const* message);

    ~Exception() override = default;
};

} // namespace Quillmere::OpenSSL
