#pragma once

#include "filter/linelength.h"

// A stage that passes everything on unchanged and keeps track of the
// position in the current line. A CR, an LF or a NUL byte sets both parts of
// the position to 1 (not 0: the folding writers count the line break as the
// start of the new line); every other byte adds one byte, and one character
// unless it is a UTF-8 continuation byte. Not thread-safe.

namespace Quillmere::Filter {

class LineTracker final : public LineLength {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit LineTracker(Result* next) : LineLength(next) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Updates the position and passes the bytes on with the same flag.
    size_t process(char const* data, size_t size, bool stable) override;

    // The position after everything passed so far; 0 and 0 at the start.
    BufferSize size() const override { return _position; }

private:
    BufferSize _position;
};

} // namespace Quillmere::Filter
