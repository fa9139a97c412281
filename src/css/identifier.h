#pragma once

#include "css/block.h"
#include "css/lowercase.h"

// A name in a selector (a class name, an attribute name), kept decoded and in
// lower case.
//
// As a Block it takes IDENT tokens: their escapes are decoded and the result
// is appended in lower case. Every other token is refused. Not copyable.

namespace Quillmere::CSS {

class Identifier : public Block, public Lowercase {
public:
    Identifier() = default;

    // Appends an IDENT token; refuses the rest.
    Block* process(int token, char const* text, size_t length) override;

    // The name, lower case, escaped where the scanner needs it.
    std::string toString() const override;
};

} // namespace Quillmere::CSS
