#pragma once

#include "filter/filter.h"
#include "filter/internal.h"

// A stage that percent-escapes text: a byte passes unchanged when it is
// printable ASCII (0x20 to 0x7E) and not in the stage's set of unsafe bytes;
// every other byte becomes "%" followed by its two hex digits, in lower case
// unless a derived stage chooses its own digits. Holds nothing between calls.
// Not thread-safe.

namespace Quillmere::Filter {

class HexEncode : public Filter {
public:
    // `unsafe` is an optional NUL-terminated set of printable bytes that are
    // escaped too (null for none); it is read once, here. REQUIRES: next is
    // not null and outlives this stage.
    HexEncode(Result* next, char const* unsafe) : HexEncode(next, unsafe, _hex) {}

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // The lower-case hex digits of the escapes.
    static constexpr char _hex[17] = "0123456789abcdef";

protected:
    // The same with the sixteen hex `digits` of the escapes, in the order of
    // their values. REQUIRES: digits is a static text of at least 16 bytes.
    HexEncode(Result* next, char const* unsafe, char const* digits);

private:
    char const* _digits;
    // True for the bytes that pass unchanged.
    bool _safe[256];
};

} // namespace Quillmere::Filter
