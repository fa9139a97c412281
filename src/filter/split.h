#pragma once

#include "filter/filter.h"

#include <string>
#include <utility>

// A stage that cuts its input into lines of a fixed number of bytes with a
// separator between them: the separator is written only between lines,
// never after the last one, and a line that ends exactly at a call boundary
// gets its separator when more data follows. Short lines are copied with
// their separators into blocks that go out whole (stable false); lines of
// 128 bytes or more pass by pointer with the input's flag. Not thread-safe.

namespace Quillmere::Filter {

class Split final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage. A width of 0 cuts
    // nothing.
    Split(Result* next, size_t width, std::string separator)
        : Filter(next), _width(width), _separator(std::move(separator)) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    size_t _width;
    std::string _separator;
    size_t _filled = 0;
};

} // namespace Quillmere::Filter
