#pragma once

#include "filter/buffersize.h"
#include "filter/filter.h"

// A stage that can tell where the text written so far stands in the current
// output line. Every writer that folds takes one as its output, so that it
// knows how much of the line is already used. Not thread-safe.

namespace Quillmere::Filter {

class LineLength : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit LineLength(Result* next) : Filter(next) {}

    // The position in the current line: bytes and characters already on it.
    virtual BufferSize size() const = 0;
};

} // namespace Quillmere::Filter
