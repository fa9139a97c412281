#pragma once

#include <cstddef>
#include <limits>

#include "karvolin/scannerstate.h"

// The tokenizer of syntax version 2 of the template language: it turns a
// template text into the token stream of the parser.
// Version 2 differs from version 1 in two rules: "{" followed by a space,
// tab or newline is output as those two characters and the rest is scanned
// as usual, and "=~" is the regular-expression operator.
//
// A tokenizer serves one template: make it, call process() once, read
// line() when process() failed; or it reads any number of texts, one after
// the other, without the parser (read()). It owns its scanner and copies
// the bytes of each text; it does not keep the caller's buffer. Not
// thread-safe (distinct tokenizers may run on distinct threads); not
// copyable, not movable.

namespace Karvolin::Internal {

class TokenProcessor;

namespace v2 {

class Tokenizer {
public:
    // `memoryLimit` bounds what the scanner may allocate (the copy of the
    // template included); beyond it the template fails to compile.
    // Throws std::bad_alloc when the scanner cannot be made.
    explicit Tokenizer(size_t memoryLimit = std::numeric_limits<size_t>::max());
    virtual ~Tokenizer();
    Tokenizer(Tokenizer const&) = delete;
    Tokenizer& operator=(Tokenizer const&) = delete;

    // Tokenizes the whole buffer and feeds each token to `parent`, then the
    // end of input; stops at the first token the parent reports an error
    // for. Returns true when the parent recorded no error. Failures of the
    // tokenizer itself ("Unknown token", "Template too large", a fatal
    // scanner error) replace the parent's error text. An empty buffer
    // returns true and never calls the parent.
    bool process(TokenProcessor* parent, char const* buffer, size_t size);

    // Tokenizes the whole buffer and hands each token to `reader`, then the
    // end of input, with no parser; the next text is read from the first
    // state again. The copy of the text and the token storage are reused
    // from text to text (outside the memory limit, which is the
    // compile's). Returns false where the tokenizer itself fails in
    // process(), the tokens before that handed over (the end of input
    // not). An empty buffer returns true and never calls the reader.
    bool read(TokenReader& reader, char const* buffer, size_t size);

    // The line reached, from 1: the line of the error after a failure.
    int line() const { return _state.line(); }

private:
    ScannerState _state;
    void* _scanner = nullptr;
};

} // namespace v2
} // namespace Karvolin::Internal
