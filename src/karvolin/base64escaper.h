#pragma once

#include "karvolin/escaper.h"

// The "base64" escaper: standard base64 (RFC 4648 alphabet, "=" padding) on
// one line, through the OpenSSL library's base64 filter. It is registered
// only when that library is loaded; while it is not, both directions leave
// the text unchanged. Decoding input that is not base64 gives an empty or
// shortened result, never an error.

namespace Karvolin::Internal {

class Base64Escaper : public Escaper {
public:
    explicit Base64Escaper(char const* name) : Escaper(name) {}
    ~Base64Escaper() override = default;

    std::string& encode(std::string& text) const override;
    std::string& decode(std::string& text) const override;
};

} // namespace Karvolin::Internal
