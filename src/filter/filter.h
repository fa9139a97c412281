#pragma once

#include "filter/result.h"

// A stage of a filter chain: it transforms what it receives and passes the
// result on to the next object of the chain, which it does not own.
//
// Writing into a stage is calling `append`, which runs `process`; a stage
// overrides `process` (the default passes the bytes on unchanged). A stage
// passes the input's `stable` flag on with the runs of input it forwards
// unchanged, and `stable` false with bytes it makes in a buffer of its own.
// A stage that holds bytes back between calls gives the same output however
// its input is cut into calls.
//
// Not copyable, not thread-safe; see Result for the life of a chain.

namespace Quillmere::Filter {

class Filter : public Result {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit Filter(Result* next) : _next(next) {}

    using Result::append;

    // Runs process() with the same arguments.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Flushes the next object and returns its count.
    size_t flush() override { return _next->flush(); }

    // The stage's work; the default passes the bytes on unchanged.
    virtual size_t process(char const* data, size_t size, bool stable);

    // Processes a NUL-terminated text (without its NUL).
    virtual size_t process(char const* text, bool stable);

    // A call that forgot the `stable` flag would otherwise bind the size to
    // the flag of the overload above; it is refused at compile time.
    size_t process(char const* data, size_t size) = delete;

    // Processes the bytes of `text` with `stable` false.
    virtual size_t process(std::string const& text);

    // Reads `in` to its end in blocks of 4096 bytes and processes them.
    virtual size_t process(std::istream& in);

protected:
    // The following object of the chain; never null.
    Result* _next;
};

} // namespace Quillmere::Filter
