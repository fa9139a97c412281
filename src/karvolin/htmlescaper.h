#pragma once

#include "karvolin/escaper.h"

// The "html" escaper: the five HTML specials (" ' & < >) to their named
// entities and back. No other entity is decoded.

namespace Karvolin::Internal {

class HtmlEscaper : public Escaper {
public:
    explicit HtmlEscaper(char const* name) : Escaper(name) {}
    ~HtmlEscaper() override = default;

    std::string& encode(std::string& text) const override;
    void appendEncoded(std::string& output, std::string_view text) const override;
    // "&amp;" is decoded last, so "&amp;lt;" becomes "&lt;", not "<".
    std::string& decode(std::string& text) const override;
};

} // namespace Karvolin::Internal
