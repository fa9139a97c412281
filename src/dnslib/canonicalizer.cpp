/*
 * Gathers bytes in one growing heap buffer; add32() goes through add(), and false means the buffer
 * could not grow and keeps its earlier contents.
 */
#include "dnslib/canonicalizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace DNS {

Canonicalizer::~Canonicalizer() { std::free(_data); }

bool Canonicalizer::reserve(size_t n)
{
    size_t grow = std::max<size_t>(4096, n);
    if (grow > SIZE_MAX - _capacity) return false;
    auto* data = static_cast<unsigned char*>(std::realloc(_data, _capacity + grow));
    if (data == nullptr) return false;
    _data = data;
    _capacity += grow;
    return true;
}

bool Canonicalizer::add32(uint32_t value)
{
    // Most significant byte first: 0x01020304 appends 1, 2, 3, 4.
    unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return add(bytes, 4);
}

bool Canonicalizer::add(unsigned char const* data, size_t size)
{
    // Compared by subtraction, since _size + size could wrap.
    if (_capacity - _size < size && !reserve(size)) return false;
    if (size > 0) std::memcpy(_data + _size, data, size);
    _size += size;
    return true;
}

} // namespace DNS
