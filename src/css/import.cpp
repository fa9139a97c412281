/*
 * Consumes an import statement through its semicolon, storing a string while the address is empty
 * and passing other tokens to the media queries.
 */
#include "css/import.h"

#include "css/string.h"
#include "css/tokens.h"

namespace Quillmere::CSS {

Block* Import::process(int token, char const* text, size_t length)
{
    if (_done) return nullptr;
    if (token == ';') {
        _done = true;
    } else if (token == Token::STRING && _address.empty()) {
        _address = String(text, length);
    } else {
        _queries.process(token, text, length);
    }
    return this;
}

} // namespace Quillmere::CSS
