#pragma once

#include <cstddef>

// A stretch of header text that cannot be parsed, skipped up to a byte of a
// set of stop bytes (or a NUL byte). Comments and quoted strings are skipped
// whole, so a stop byte inside them does not end the stretch; a malformed
// one (unfinished, or cut after a backslash) makes the whole rest of the
// range count as skipped.
//
// Parses when made and keeps only the count; it never reads past the range
// and never throws. A value: intentionally copyable.

namespace Quillmere::Mime {

class Mess {
public:
    // Skips from the start of `size` bytes at `data` up to (not including)
    // the first byte found in the NUL-terminated set `stops`. REQUIRES:
    // stops is not null.
    Mess(char const* data, size_t size, char const* stops);

    Mess(Mess const&) = default;
    Mess& operator=(Mess const&) = default;
    virtual ~Mess() = default;

    // The bytes skipped.
    size_t consumed() const { return _consumed; }

    // The length of what starts the `size` bytes at `data`: a whole comment
    // or quoted string, else one byte; 0 for a malformed comment or quoted
    // string. REQUIRES: size > 0.
    static size_t item(char const* data, size_t size);

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
