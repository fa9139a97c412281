#pragma once

#include "css/block.h"

#include <string>

// The media queries of an "@import" statement: taken and not kept.
//
// Thread safety as Block. Not copyable.

namespace Quillmere::CSS {

class Queries : public Block {
public:
    // Consumes every token.
    Block* process(int, char const*, size_t) override { return this; }
    // Empty.
    std::string toString() const override { return {}; }
};

// An "@import" statement at the start of a style sheet: the address given as
// a string (decoded). Nothing is loaded; imports are not written back.
//
// As a Block it consumes every token up to and including ";"; the first
// string becomes the address ("url(...)" records none). Once done it refuses
// every token.
//
// Thread safety as Block. Not copyable.
class Import : public Block {
public:
    Import() = default;

    Block* process(int token, char const* text, size_t length) override;

    // Empty: imports are not written back.
    std::string toString() const override { return {}; }

    std::string const& address() const { return _address; }
    Queries const& queries() const { return _queries; }
    bool done() const { return _done; }

private:
    std::string _address;
    Queries _queries;
    bool _done = false;
};

} // namespace Quillmere::CSS
