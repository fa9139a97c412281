#pragma once

#include "karvolin/escaper.h"

// The "url" escaper: form-style percent-encoding (letters, digits, "_", "-"
// and "." stay, a space becomes "+", every other byte %XX in upper case) and
// percent-decoding ("+" becomes a space; a "%" without two hexadecimal digits
// stays as it is).

namespace Karvolin::Internal {

class UrlEscaper : public Escaper {
public:
    explicit UrlEscaper(char const* name) : Escaper(name) {}
    ~UrlEscaper() override = default;

    std::string& encode(std::string& text) const override;
    std::string& decode(std::string& text) const override;
};

} // namespace Karvolin::Internal
