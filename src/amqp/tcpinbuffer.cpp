/*
 * Collects received bytes at the end of one heap block, from a plain socket or from TLS, and drops
 * parsed ones from its front. The base class's _data and _size describe the held bytes, so _data
 * must follow _storage whenever the block changes.
 */
#include "amqp/tcpinbuffer.h"

#include "amqp/openssl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace AMQP {

TcpInBuffer::TcpInBuffer(size_t capacity)
    : ByteBuffer(nullptr, 0), _storage(std::make_unique_for_overwrite<char[]>(capacity)), _capacity(capacity)
{
    _data = _storage.get();
}

TcpInBuffer::TcpInBuffer(TcpInBuffer&& other) noexcept
    : ByteBuffer(std::move(other)), _storage(std::move(other._storage)), _capacity(std::exchange(other._capacity, 0)) {}

TcpInBuffer& TcpInBuffer::operator=(TcpInBuffer&& other) noexcept
{
    if (this == &other) return *this;
    ByteBuffer::operator=(std::move(other));
    _storage = std::move(other._storage);
    _capacity = std::exchange(other._capacity, 0);
    return *this;
}

ssize_t TcpInBuffer::receivefrom(int fd, uint32_t expected)
{
    if (expected > _capacity) reallocate(expected);
    if (_size >= _capacity) {
        errno = ENOBUFS;
        return -1;
    }
    ssize_t result = ::read(fd, _storage.get() + _size, _capacity - _size);
    if (result > 0) _size += static_cast<uint64_t>(result);
    return result;
}

int TcpInBuffer::receivefrom(ssl_st* ssl, uint32_t expected)
{
    if (expected > _capacity) reallocate(expected);
    // With 40 bytes held and 100 expected, at most 60 are read, even if the block has room for
    // 4096. Once 100 are held, the limit is the whole block.
    uint64_t limit = _size < expected ? expected : _capacity;
    size_t count = std::min<uint64_t>(limit - _size, INT_MAX);
    errno = 0;
    int result = OpenSSL::SSL_read(ssl, _storage.get() + _size, static_cast<int>(count));
    if (result > 0) _size += static_cast<uint64_t>(result);
    return result;
}

void TcpInBuffer::shrink(uint64_t size)
{
    size = std::min(size, _size);
    if (size == 0) return;
    // The two ranges may overlap, which memcpy() does not allow.
    if (size < _size) std::memmove(_storage.get(), _storage.get() + size, _size - size);
    _size -= size;
}

void TcpInBuffer::reallocate(size_t capacity)
{
    // Shrinking below _size would lose unparsed bytes, so a smaller request is raised to it.
    capacity = std::max<size_t>(capacity, _size);
    if (capacity == _capacity) return;
    auto storage = std::make_unique_for_overwrite<char[]>(capacity);
    if (_size > 0) std::memcpy(storage.get(), _storage.get(), _size);
    _storage = std::move(storage);
    _capacity = capacity;
    _data = _storage.get();
}

} // namespace AMQP
