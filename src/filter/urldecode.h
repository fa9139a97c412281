#pragma once

#include "filter/hexdecode.h"

// A stage that reads URL form encoding: a HexDecode in which "+" also
// becomes a blank. Escapes are read and malformed ones passed through as
// HexDecode says. Destroying the stage writes an escape still open to the
// next object. Not thread-safe.

namespace Quillmere::Filter {

class UrlDecode final : public HexDecode {
public:
    // REQUIRES: next is not null and outlives this stage.
    explicit UrlDecode(Result* next) : HexDecode(next, true) {}
};

} // namespace Quillmere::Filter
