#pragma once

#include "filter/filter.h"
#include "filter/internal.h"

// A stage that drops every byte of a set and passes the runs between them on
// unchanged, with the input's `stable` flag. The NUL byte always counts as a
// member of the set. An empty call passes nothing on. Not thread-safe.

namespace Quillmere::Filter {

class Strip final : public Filter {
public:
    // `set` is a NUL-terminated text of the bytes to drop; it is read once,
    // here. REQUIRES: next is not null and outlives this stage.
    Strip(Result* next, char const* set) : Filter(next), _set(set, true) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    Internal::ByteSet _set;
};

} // namespace Quillmere::Filter
