/*
 * Has a frame write itself into a block allocated beforehand; append() places bytes behind those
 * already written and keeps _size within _capacity.
 */
#include "amqp/copiedbuffer.h"

#include "amqp/exception.h"
#include "amqp/frame.h"

#include <cstring>
#include <utility>

namespace AMQP {

// _capacity is declared before _data, so it is already set when it sizes the allocation.
CopiedBuffer::CopiedBuffer(const Frame& frame)
    : _capacity(frame.totalSize()),
      _data(std::make_unique_for_overwrite<char[]>(_capacity)),
      _synchronous(frame.synchronous())
{
    frame.fill(*this);
    if (frame.needsSeparator()) add(uint8_t(0xCE));
}

CopiedBuffer::CopiedBuffer(CopiedBuffer&& other) noexcept
    : _capacity(std::exchange(other._capacity, 0)),
      _data(std::move(other._data)),
      _size(std::exchange(other._size, 0)),
      _synchronous(other._synchronous) {}

CopiedBuffer& CopiedBuffer::operator=(CopiedBuffer&& other) noexcept
{
    if (this == &other) return *this;
    _capacity = std::exchange(other._capacity, 0);
    _data = std::move(other._data);
    _size = std::exchange(other._size, 0);
    _synchronous = other._synchronous;
    return *this;
}

void CopiedBuffer::append(const char* data, size_t size)
{
    // Subtracting cannot wrap, as _size never exceeds _capacity: with 12 and 8, four bytes fit and
    // five throw.
    if (size > _capacity - _size) throw Exception("frame larger than its announced size");
    if (size > 0) std::memcpy(_data.get() + _size, data, size);
    _size += size;
}

} // namespace AMQP
