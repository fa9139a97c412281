#pragma once

#include "filter/filter.h"

// A stage that reads percent-escapes: "%" followed by two hex digits (either
// case) becomes the byte they stand for; every other byte passes unchanged.
// An escape cut by a call boundary is completed in the next call.
//
// A malformed escape, a "%" not followed by two hex digits, passes through
// as written: its "%" and the digit before the offending byte are written
// unchanged and the offending byte is read afresh (so "%%41" gives "%A").
// An escape still open when the stage is flushed or destroyed is written as
// it stands.
//
// Destroying the stage writes such an open escape to the next object, so it
// must be destroyed before that object. Not thread-safe.

namespace Quillmere::Filter {

class HexDecode : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit HexDecode(Result* next) : HexDecode(next, false) {}

    // Writes an escape still open as it stands.
    ~HexDecode() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // Writes an escape still open as it stands, then flushes the next object.
    size_t flush() override;

protected:
    // With `plus` a "+" becomes a blank (URL form decoding).
    HexDecode(Result* next, bool plus) : Filter(next), _plus(plus) {}

private:
    size_t finish();

    // The first hex digit after a "%".
    char _first = 0;
    // 0 in plain text, 1 after "%", 2 after "%" and the first digit.
    int _state = 0;
    bool _plus;
};

} // namespace Quillmere::Filter
