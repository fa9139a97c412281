#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

// The interface shared by every object of a filter chain: the stages that
// transform bytes (Filter) and the sinks that collect them at the end
// (String, Memory, Stream).
//
// Bytes are pushed in runs of any length, including 0. Every run carries a
// `stable` flag: true promises that the bytes stay valid and unchanged for
// as long as the sink at the end of the chain lives, so a sink may keep a
// pointer instead of a copy. Every call returns a byte count that callers
// only add up and pass back; nothing decides anything on it.
//
// A chain is owned by the code that writes through it and lives on that
// thread. It is built sink first and destroyed from its first object towards
// the sink, because several stages write their last bytes when they are
// destroyed. Its objects point at each other, so none of them can be copied
// or moved. Not thread-safe.

namespace Quillmere::Filter {

class Result {
public:
    Result() = default;
    Result(Result const&) = delete;
    Result& operator=(Result const&) = delete;
    virtual ~Result() = default;

    // Takes `size` bytes at `data`. REQUIRES: data is readable for size bytes
    // (it may be null when size is 0).
    virtual size_t append(char const* data, size_t size, bool stable) = 0;

    // Takes the bytes of `text`, which need not outlive the call.
    virtual size_t append(std::string const& text);

    // Reads `in` to its end in blocks of 4096 bytes and takes them; 0 when
    // the stream is not good to begin with.
    virtual size_t append(std::istream& in);

    // Takes one byte.
    virtual size_t append(char c);

    // Writes out whatever is held back; the default holds nothing.
    virtual size_t flush();
};

} // namespace Quillmere::Filter
