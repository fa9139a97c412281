/*
 * Queues outgoing bytes as separate strings and writes them from the front to a plain socket or to
 * TLS. _skip counts the bytes of the first string that are already sent, and _size the unsent
 * bytes of all strings. Changes of _size outside a move are mirrored in holdForRequests(), so the
 * amounts added and given back balance.
 */
#include "amqp/tcpoutbuffer.h"

#include "amqp/openssl.h"
#include "toolbox/memory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

namespace AMQP {

TcpOutBuffer::TcpOutBuffer(TcpOutBuffer&& other) noexcept
    : _buffers(std::move(other._buffers)), _skip(std::exchange(other._skip, 0)), _size(std::exchange(other._size, 0))
{
    other._buffers.clear();
}

TcpOutBuffer::~TcpOutBuffer() { Quillmere::Toolbox::Memory::holdForRequests(-static_cast<int64_t>(_size)); }

TcpOutBuffer& TcpOutBuffer::operator=(TcpOutBuffer&& other) noexcept
{
    if (this == &other) return *this;
    Quillmere::Toolbox::Memory::holdForRequests(-static_cast<int64_t>(_size));
    _buffers = std::move(other._buffers);
    other._buffers.clear();
    _skip = std::exchange(other._skip, 0);
    _size = std::exchange(other._size, 0);
    return *this;
}

void TcpOutBuffer::add(const char* data, size_t size)
{
    if (size == 0) return;
    // Appending to a deque moves no existing string, so a piece that TLS must write again keeps
    // its address.
    _buffers.emplace_back(data, size);
    _size += size;
    Quillmere::Toolbox::Memory::holdForRequests(static_cast<int64_t>(size));
}

void TcpOutBuffer::shrink(size_t size)
{
    Quillmere::Toolbox::Memory::holdForRequests(-static_cast<int64_t>(std::min<uint64_t>(size, _size)));
    if (size >= _size) {
        _buffers.clear();
        _skip = 0;
        _size = 0;
        return;
    }
    _size -= size;
    while (size > 0) {
        // Take pieces of 10 and 20 bytes with _skip 4: shrink(10) uses up the 6 bytes left in the
        // first and ends with _skip 4 in the second.
        size_t rest = _buffers.front().size() - _skip;
        if (size < rest) {
            _skip += size;
            return;
        }
        size -= rest;
        _buffers.pop_front();
        _skip = 0;
    }
}

size_t TcpOutBuffer::fill(struct iovec* vector, size_t max) const
{
    size_t count = 0;
    for (const auto& buffer : _buffers) {
        if (count == max) break;
        size_t skip = count == 0 ? _skip : 0;
        vector[count].iov_base = const_cast<char*>(buffer.data() + skip);
        vector[count].iov_len = buffer.size() - skip;
        ++count;
    }
    return count;
}

ssize_t TcpOutBuffer::sendto(int fd)
{
    ssize_t total = 0;
    while (_size > 0) {
        struct iovec vector[64];
        struct msghdr header{};
        header.msg_iov = vector;
        header.msg_iovlen = fill(vector, 64);
        ssize_t result = ::sendmsg(fd, &header, MSG_NOSIGNAL);
        // Bytes from earlier rounds are already dropped from the queue, so their count is reported
        // rather than the failure.
        if (result < 1) return total > 0 ? total : result;
        total += result;
        shrink(static_cast<size_t>(result));
    }
    return total;
}

int TcpOutBuffer::sendto(ssl_st* ssl)
{
    if (_size == 0) return 0;
    const std::string& first = _buffers.front();
    size_t size = std::min<size_t>(first.size() - _skip, INT_MAX);
    // SSL_get_error() also looks at the thread's error queue, where an old entry could pass for
    // this call's failure.
    OpenSSL::ERR_clear_error();
    errno = 0;
    int result = OpenSSL::SSL_write(ssl, first.data() + _skip, static_cast<int>(size));
    if (result > 0) shrink(static_cast<size_t>(result));
    return result;
}

} // namespace AMQP
