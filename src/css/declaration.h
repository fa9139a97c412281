#pragma once

#include "css/block.h"

#include <cstdint>
#include <string>

// The value of one property in a declaration block, with its "!important"
// mark.
//
// As a Block it collects the tokens after the property name: the colon after
// the name is skipped, white space shrinks to one blank, "!important" sets
// the mark, ";" ends the declaration (consumed) and "}" ends it too (refused,
// so that the enclosing block sees it); one trailing blank is removed at the
// end. Every other token is kept as written (strings with their quotes,
// addresses with "url(" and ")").
//
// Movable (a value without pointers into itself), not copyable.

namespace Quillmere::CSS {

class Declaration : public Block {
public:
    Declaration() = default;
    Declaration(Declaration&&) = default;
    Declaration& operator=(Declaration&&) = default;

    Block* process(int token, char const* text, size_t length) override;

    // The value followed by "!important" when it is marked.
    std::string toString() const override;

    // The value text.
    std::string const& value() const { return _value; }

    // True once ";" or "}" ended the declaration.
    bool done() const { return _done; }

    // True when the declaration was marked "!important".
    bool important() const { return _important; }

    // Where the declaration stands among those of its block, counted in the
    // order written (0 when no block placed it). Within one block a later
    // declaration wins over an earlier one of the same importance, also
    // between a shorthand and its longhands, so the cascade needs the order
    // the names no longer show.
    uint32_t position() const { return _position; }
    void setPosition(uint32_t position) { _position = position; }

private:
    void finish();

    std::string _value;
    uint32_t _position = 0;
    bool _done = false;
    bool _important = false;
};

} // namespace Quillmere::CSS
