#include "dns/spfdomain.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Dns::Spf2::Domain {

namespace {

bool alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The size of the top-label domain-end at the dot `at` (the dot, the label
// and a trailing dot), or 0 when the label there is not acceptable: empty,
// all digits, or starting or ending with a hyphen.
size_t topLabel(char const* at)
{
    size_t scanned = 0, letters = 0;
    for (char c = at[1]; alphanumeric(c) || c == '-'; c = at[1 + scanned]) {
        if (!(c >= '0' && c <= '9')) ++letters;
        ++scanned;
    }
    if (scanned == 0 || letters == 0) return 0;
    if (at[1] == '-' || at[scanned] == '-') return 0;
    return 1 + scanned + (at[1 + scanned] == '.' ? 1 : 0);
}

} // namespace

size_t End::size() const
{
    if (auto const* label = std::get_if<TopLabel>(&_end)) return label->size();
    if (auto const* expand = std::get_if<Macro::Expand>(&_end)) return expand->size();
    throw std::logic_error("domain-end without a value");
}

Spec::Spec(char const* text)
{
    size_t length = std::strlen(text);
    // Each label scan stops at the next dot at the latest, so trying every
    // dot from the right stays linear.
    char const* label = nullptr;
    size_t labelSize = 0;
    for (size_t at = length; at > 0 && label == nullptr;) {
        --at;
        if (text[at] != '.') continue;
        labelSize = topLabel(text + at);
        if (labelSize != 0) label = text + at;
    }
    char const* macro = nullptr;
    for (size_t at = length; at > 0 && macro == nullptr;) {
        --at;
        if (text[at] == '%' && Macro::Expand::valid(text + at, false)) macro = text + at;
    }
    if (label == nullptr && macro == nullptr) throw std::runtime_error("no end-marker for domain");
    if (label != nullptr && (macro == nullptr || label > macro)) _end = End(label, TopLabel(labelSize));
    else _end = End(macro, Macro::Expand(macro, false));
    _string = Macro::String(text, static_cast<size_t>(_end.position() - text));
}

bool Spec::validated() const
{
    Macro::Expand const* expand = _end.expand();
    return _string.validated() || (expand != nullptr && expand->validated());
}

} // namespace Quillmere::Dns::Spf2::Domain
