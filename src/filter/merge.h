#pragma once

#include "filter/filter.h"
#include "filter/internal.h"

#include <string>

// A stage that collapses every run of bytes of a set into one replacement
// text (for example runs of blanks and tabs into one blank), also when a run
// is cut by a call boundary. Bytes outside the set pass on unchanged with the
// input's flag. Not thread-safe.

namespace Quillmere::Filter {

class Merge final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    Merge(Result* next, std::string set, std::string replacement);

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

private:
    std::string _set;
    std::string _replacement;
    bool _inRun = false;
    Internal::ByteSet _members;
};

} // namespace Quillmere::Filter
