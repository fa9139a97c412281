#pragma once

#include "filter/filter.h"
#include "filter/internal.h"

// A stage that writes an escape byte before every byte of a set (for example
// a backslash before backslashes and double quotes in a quoted string). The
// NUL byte always counts as a member of the set. Not thread-safe.

namespace Quillmere::Filter {

class Escape final : public Filter {
public:
    // `set` is a NUL-terminated text, read once, here. REQUIRES: next is not
    // null and outlives this stage.
    Escape(Result* next, char const* set, char escape) : Filter(next), _set(set, true), _escape(escape) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    Internal::ByteSet _set;
    char _escape;
};

} // namespace Quillmere::Filter
