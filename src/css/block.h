#pragma once

#include <cstddef>
#include <string>

// The base of every part of a parsed CSS text: a handler of scanner tokens.
//
// A style sheet is parsed by a chain of Blocks. append() scans a text and
// hands each token to the current handler's process(), which answers the
// handler for the next token: itself when it consumed the token and wants
// more, another block (usually a child it made) to pass control on, or null
// when the token is not its own, which makes the block append() was called
// on current again. Blocks keep their state between calls of append(), so a
// text may be given in several pieces; a token never spans two pieces.
//
// Every block writes itself back as CSS text with toString().
//
// Thread safety: a block being parsed is used by one thread; a block whose
// parsing is over is only read (toString and the matching of its subclasses
// are const) and may be read from several threads at once. Not copyable.

namespace Quillmere::CSS {

class Scanner;

class Block {
public:
    Block() = default;
    Block(Block const&) = delete;
    Block& operator=(Block const&) = delete;

    // Handles one token (code from tokens.h, its bytes, their number; the
    // bytes are NUL-terminated and valid during the call only). Answers the
    // block for the next token, or null when the token is not this block's.
    virtual Block* process(int token, char const* text, size_t length) = 0;

    // The block as CSS text.
    virtual std::string toString() const = 0;

    virtual ~Block() = default;

    // Scans `length` bytes of `text` and feeds every token to the chain that
    // starts at this block. An empty text does nothing. Throws
    // std::runtime_error for a text longer than Scanner::maximum (nothing of
    // it is handled) or a fatal scanner fault; exceptions of the handlers
    // pass through. The scanner state is released in every case.
    void append(char const* text, size_t length);

    // The same for a whole string.
    void append(std::string const& text) { append(text.data(), text.size()); }

    // The same with `scanner`, a scanner state the caller keeps to scan many
    // small texts one after the other without making a state for each (an
    // element's style attribute at a time, say). Throws as above; the state
    // stays usable for the next text.
    void append(Scanner& scanner, char const* text, size_t length);

protected:
    // Blocks without pointers into themselves (Declaration) may be moved.
    Block(Block&&) = default;
    Block& operator=(Block&&) = default;
};

} // namespace Quillmere::CSS
