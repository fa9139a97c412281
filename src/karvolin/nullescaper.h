#pragma once

#include "karvolin/escaper.h"

// The escaper that changes nothing in either direction ("null"; also what
// Escaper::get gives for an unregistered name).

namespace Karvolin::Internal {

class NullEscaper : public Escaper {
public:
    explicit NullEscaper(char const* name) : Escaper(name) {}
    ~NullEscaper() override = default;

    std::string& encode(std::string& text) const override { return text; }
    std::string& decode(std::string& text) const override { return text; }
    void appendEncoded(std::string& output, std::string_view text) const override { output.append(text); }
};

} // namespace Karvolin::Internal
