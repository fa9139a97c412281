#pragma once

#include <cstddef>

// Receives JSON text in pieces while a value is written out.
//
// Implementations decide where the text goes (a string, a socket buffer, a
// hash). Used by one thread at a time.

namespace Quillmere::JSON {

class Processor {
public:
    virtual ~Processor() = default;

    // Takes `size` bytes of text at `data` (not NUL-terminated; valid only
    // during the call). Returns the number of bytes taken.
    virtual size_t process(char const* data, size_t size) = 0;
};

// The libfastjson write callback: forwards each piece to the Processor that
// `context` points to. No exception crosses back into the library: a piece
// whose processor throws counts as 0 bytes taken.
size_t dump2processor(void* context, char const* data, size_t size);

} // namespace Quillmere::JSON
