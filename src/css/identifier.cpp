/*
 * Collects a selector name from IDENT tokens into its own string base, decoding on the way in and
 * escaping on the way out.
 */
#include "css/identifier.h"

#include "css/escapes.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

Block* Identifier::process(int token, char const* text, size_t length)
{
    if (token != Token::IDENT) return nullptr;
    Internal::decodeLower(*this, text, length);
    return this;
}

std::string Identifier::toString() const
{
    std::string out;
    Internal::writeIdentifier(out, *this);
    return out;
}

} // namespace Quillmere::CSS
