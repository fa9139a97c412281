/*
 * Hands the text to a temporary Tokenizer and keeps only the value it returns.
 */
#include "json/parsed.h"

#include "json/tokenizer.h"

#include <cstring>

namespace Quillmere::JSON {

Parsed::Parsed(char const* text, size_t size) : _value(Tokenizer().parse(text, size)) {}

Parsed::Parsed(char const* text, size_t size, Strict) : _value(Tokenizer().strict(text, size)) {}

Parsed::Parsed(char const* text, size_t size, Strict, Bound bound) : _value(Tokenizer(bound).strict(text, size)) {}

// strlen must not be given null, so null passes as size 0.
Parsed::Parsed(char const* text) : Parsed(text, text == nullptr ? 0 : std::strlen(text)) {}

} // namespace Quillmere::JSON
