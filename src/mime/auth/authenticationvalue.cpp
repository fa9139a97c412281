/*
 * Takes one value off the front of a text, quoted or bare, with the same byte test that decides in
 * writing whether a text needs quotes.
 */
#include "mime/auth/authenticationvalue.h"

#include "mime/quotedstring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Mime {

bool AuthenticationValue::token(char c)
{
    // Where char is signed, a byte such as 0xC3 would compare as negative and be refused as a
    // control character.
    auto const byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;
    if (byte <= ' ' || byte == 0x7F) return false;
    // strchr would also find the terminating NUL, but the line above has already refused that
    // byte.
    return std::strchr("()<>[]:;@\\\"/?=", c) == nullptr;
}

bool AuthenticationValue::bare(std::string const& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), token);
}

AuthenticationValue::AuthenticationValue(std::string& out, char const* data, size_t size)
{
    if (size > 0 && data[0] == '"') {
        QuotedString const quoted(data, size);
        out = quoted.value();
        _consumed = quoted.consumed();
        return;
    }
    size_t p = 0;
    while (p < size && token(data[p])) ++p;
    if (p == 0) throw std::runtime_error("Value requires at least one valid character");
    out.assign(data, p);
    _consumed = p;
}

} // namespace Quillmere::Mime
