#pragma once

#include "filter/result.h"

#include <ostream>

// A sink that writes every byte it receives to a caller's std::ostream,
// which is not owned and must outlive the sink. Counts are the distance the
// stream's write position moved. Not thread-safe.

namespace Quillmere::Filter {

class Stream : public Result {
public:
    // REQUIRES: out is not null and outlives the sink.
    explicit Stream(std::ostream* out) : _out(out) {}
    explicit Stream(std::ostream& out) : _out(&out) {}

    using Result::append;

    // Writes the bytes. Returns how far the write position moved; for a
    // stream without positions, `size` when the stream is still good after
    // the write and 0 when it has failed.
    size_t append(char const* data, size_t size, bool stable) override;

    // Flushes the stream; returns how far the write position moved (0 for a
    // stream without positions).
    size_t flush() override;

private:
    std::ostream* _out;
};

} // namespace Quillmere::Filter
