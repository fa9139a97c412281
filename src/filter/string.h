#pragma once

#include "filter/result.h"

#include <string>

// A sink that appends every byte it receives to a caller's std::string.
// The string is not owned and must outlive the sink; the `stable` flag is
// ignored because every byte is copied. Not thread-safe.

namespace Quillmere::Filter {

class String : public Result {
public:
    // REQUIRES: target is not null and outlives the sink.
    explicit String(std::string* target) : _target(target) {}
    explicit String(std::string& target) : _target(&target) {}

    using Result::append;

    // Appends the bytes to the target and returns `size`. A target that would
    // pass the largest size of a string raises std::length_error.
    size_t append(char const* data, size_t size, bool stable) override;

private:
    std::string* _target;
};

} // namespace Quillmere::Filter
