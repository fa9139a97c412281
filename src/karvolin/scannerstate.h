#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "karvolin/token.h"

// What the two generated template scanners share: the state their rules
// work on (the line number and the token under construction), the memory
// functions they allocate with, the loops that feed their tokens to the
// parser or to a reader without it, and the way a fatal scanner error fails
// one template instead of ending the process.
//
// A ScannerState belongs to one tokenizer, which hands its address to its
// scanner as the scanner's extra data. Not thread-safe; not copyable, not
// movable (the scanner keeps its address).

namespace Karvolin::Internal {

class TokenProcessor;

// Takes the tokens of a text without the parser (ScannerState::read()).
class TokenReader {
public:
    virtual ~TokenReader() = default;
    // One token: its code (Tokens::EndOfInput last) and its text, empty for
    // the kinds without one. The view is valid during the call only.
    virtual void token(int code, std::string_view text) = 0;
    // Whether the reader wants no more tokens: the scan ends at once (no
    // EndOfInput follows), as after the last.
    virtual bool done() const { return false; }
};

class ScannerState {
public:
    // Thrown by a fatal scanner error (out of memory, an internal fault of
    // the generated scanner) and caught by run(), so that it never leaves a
    // tokenizer.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The largest template the scanners take, in bytes: they measure their
    // buffer and every match in int. A longer text fails with "Template too
    // large".
    static constexpr size_t maximumSize = static_cast<size_t>(std::numeric_limits<int>::max()) - 2;

    // The entry points of one generated scanner, as run() and read() need
    // them: scanBuffer() scans `size` bytes in place, the last two of them
    // NUL; initial() puts the scanner back in its first state.
    struct Scanner {
        int (*lex)(void* scanner);
        void* (*scanBytes)(char const* bytes, int size, void* scanner);
        void* (*scanBuffer)(char* bytes, size_t size, void* scanner);
        void (*deleteBuffer)(void* buffer, void* scanner);
        void (*initial)(void* scanner);
    };

    // `memoryLimit` bounds the bytes the scanner may allocate in all; an
    // allocation beyond it fails as if memory were exhausted.
    explicit ScannerState(size_t memoryLimit = std::numeric_limits<size_t>::max()) noexcept
        : _memoryLimit(memoryLimit)
    {
    }
    ScannerState(ScannerState const&) = delete;
    ScannerState& operator=(ScannerState const&) = delete;

    // Tokenizes `size` bytes at `buffer` (copied by the scanner) and feeds
    // each token to `parent`, then the end of input. Returns the parent's
    // verdict: false once an error text has been recorded there. A sequence
    // no rule accepts records "Unknown token"; a template of 2 GiB or more
    // records "Template too large"; a fatal scanner error records its own
    // message. An empty buffer returns true without calling the parent.
    // REQUIRES: `scanner` was made by the scanner of `functions` with this
    // state as its extra data.
    bool run(Scanner const& functions, void* scanner, TokenProcessor* parent, char const* buffer, size_t size);

    // Tokenizes `size` bytes at `buffer` as run() does, but hands each token
    // to `reader`, and then the end of input; text after text, each read
    // from the first state. The copy of the text and the token under
    // construction are kept for the next text (outside the memory limit,
    // which bounds what a compile takes): once they have grown, a read
    // allocates only the scanner's record of its buffer. Returns false,
    // having handed over the tokens before it (the end of input not), where
    // run() records an error. An empty buffer returns true without calling
    // the reader.
    // REQUIRES: as run().
    bool read(Scanner const& functions, void* scanner, TokenReader& reader, char const* buffer, size_t size);

    // The line the scanner is on, from 1.
    int line() const { return _line; }

    // For the scanners' rules.
    void newline() { ++_line; }
    // Starts a token with this text (replacing an unfinished one, or one
    // that read() handed over and kept).
    void start(char const* text, size_t size)
    {
        if (_token) {
            _token->assign(text, size);
        } else {
            _token = std::make_unique<Token>(text, size);
        }
    }
    // Adds text to the token under construction.
    void append(char const* text, size_t size) { _token->append(text, size); }
    // Forgets the token under construction (input ended inside it).
    void drop() noexcept
    {
        if (_token) _token->clear();
    }

    // The scanners' memory functions (malloc, realloc and free, within the
    // limit).
    void* allocate(size_t size) noexcept;
    void* reallocate(void* pointer, size_t size) noexcept;
    static void release(void* pointer) noexcept;

    // YY_FATAL_ERROR of both scanners: throws Failure.
    [[noreturn]] static void fail(char const* message);

private:
    int _line = 1;
    // The token under construction: handed over to the parser by run(),
    // lent to the reader and kept by read() (empty between two tokens).
    std::unique_ptr<Token> _token;
    // read()'s copy of the text, two NULs after it.
    std::vector<char> _text;
    size_t _memoryLimit;
    size_t _allocated = 0;
};

} // namespace Karvolin::Internal
