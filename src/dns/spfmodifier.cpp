/*
 * Parses the modifier values of an SPF record, with syntax errors thrown as fixed texts and the
 * domain-specs kept by Redirect and Exp.
 */
#include "dns/spfmodifier.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Dns::Spf2::Modifier {

namespace {

Domain::Spec only(char const* text, char const* trailing)
{
    Domain::Spec spec(text);
    // The spec stops where its own syntax ends, so a character left at that offset means the value
    // holds more than a domain-spec.
    if (text[spec.size()] != '\0') throw std::runtime_error(trailing);
    return spec;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alphanumeric(char c) { return letter(c) || (c >= '0' && c <= '9'); }

} // namespace

Redirect::Redirect(char const* value) : _spec(only(value, "trailing bytes in modifier redirect")) {}

Exp::Exp(char const* value) : _spec(only(value, "trailing bytes in modifier exp")) {}

Unknown::Unknown(char const* term)
{
    char const* equals = std::strchr(term, '=');
    // The first '=' splits the term, so "x=a=b" has the name "x" and the value "a=b"; "=b" has no
    // name and is refused.
    if (equals == nullptr || equals == term) throw std::runtime_error("missing '=' for unknown modifier");
    if (!letter(term[0])) throw std::runtime_error("unknown-modifier does not start with alpha");
    for (char const* at = term + 1; at < equals; ++at) {
        if (!alphanumeric(*at) && std::strchr("_-.", *at) == nullptr) throw std::runtime_error("syntax error in modifier name");
    }
    // Checked for its syntax only: nothing uses the value.
    Macro::String value(equals + 1, std::strlen(equals + 1));
    static_cast<void>(value);
}

} // namespace Quillmere::Dns::Spf2::Modifier
