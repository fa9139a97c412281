#pragma once

#include <cstddef>

// Writes domain names into one message in compressed form (ns_name_compress
// with a list of earlier names to point back to).
//
// It keeps pointers into the message it was made for: it must not outlive
// the message buffer, and it is not copyable.

namespace DNS {

class Compressor {
public:
    // REQUIRES: `message` is the start of the message buffer.
    explicit Compressor(unsigned char* message);
    Compressor(Compressor const&) = delete;
    Compressor& operator=(Compressor const&) = delete;
    virtual ~Compressor() = default;

    // Writes `name` at `destination`, where `space` bytes are free; the
    // encoded length, or a negative number when it does not fit or is not a
    // valid name.
    int add(char const* name, unsigned char* destination, size_t space);

    // Forgets the names written at or after `end` (after a write was undone).
    void rollback(unsigned char const* end);

private:
    unsigned char const* _pointers[20];
};

} // namespace DNS
