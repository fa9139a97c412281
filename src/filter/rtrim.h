#pragma once

#include "filter/filter.h"
#include "filter/internal.h"

#include <string>

// A stage that drops the bytes of a set at the end of the whole text: such
// bytes are held back until a byte outside the set follows them (then they
// are written in their place) and are dropped when the stage is destroyed.
// Not thread-safe.

namespace Quillmere::Filter {

class Rtrim final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    Rtrim(Result* next, std::string set);

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    std::string _set;
    std::string _held;
    Internal::ByteSet _members;
};

} // namespace Quillmere::Filter
