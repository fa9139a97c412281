#pragma once

#include <cstddef>
#include <cstdint>

// A growable byte buffer into which record data is written in canonical
// form. It owns its memory; not copyable. Single-threaded.

namespace DNS {

class Canonicalizer {
public:
    Canonicalizer() = default;
    Canonicalizer(Canonicalizer const&) = delete;
    Canonicalizer& operator=(Canonicalizer const&) = delete;
    virtual ~Canonicalizer();

    // Grows the capacity by the larger of 4096 and `n` bytes; false when no
    // memory is left (the buffer is then unchanged).
    bool reserve(size_t n);

    // Appends a 32-bit big-endian number, or bytes; false when the buffer
    // cannot grow.
    bool add32(uint32_t value);
    bool add(unsigned char const* data, size_t size);

    unsigned char const* data() const { return _data; }
    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }

private:
    unsigned char* _data = nullptr;
    size_t _capacity = 0;
    size_t _size = 0;
};

} // namespace DNS
