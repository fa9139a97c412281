#pragma once

#include "css/block.h"

#include <string>

// An at-rule ("@media ...{...}", "@font-face{...}", "@page ...") kept as
// text: it takes every token up to the ";" that ends a statement or the "}"
// that closes its outermost block, and keeps their text (white space
// included; comments are gone). The inliner does not use it; it is written
// back as collected. A complete at-rule refuses every token.
//
// Thread safety as Block. Not copyable.

namespace Quillmere::CSS {

class AtBlock : public Block {
public:
    // An at-rule opened by the token `text` ("@media", "@" and so on).
    AtBlock(char const* text, size_t length) : _text(text, length) {}

    Block* process(int token, char const* text, size_t length) override;

    // The text as collected.
    std::string toString() const override { return _text; }

    std::string const& text() const { return _text; }

    // The brace depth; -1 once the at-rule is complete.
    int depth() const { return _depth; }

private:
    std::string _text;
    int _depth = 0;
};

} // namespace Quillmere::CSS
