#pragma once

#include "amqp/buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

// Received bytes not yet parsed. receivefrom() reads as much as the socket
// has, up to the room left; the room is grown first whenever the parser needs
// more than fits, so a frame is never cut by the buffer's size. After
// parsing, shrink() moves the unparsed rest to the front.
//
// The room never grows beyond the largest size the parser asked for (the
// frame size is bounded by the connection): since the parser takes every
// complete frame, a full buffer means that it takes nothing any more, and
// receivefrom() then refuses to read (ENOBUFS) instead of growing.
// Over TLS, receivefrom(SSL*) reads no more than the parser expects, so the
// buffer holds at most one frame.
// Movable; not copyable.

struct ssl_st;

namespace AMQP {

class TcpInBuffer : public ByteBuffer {
public:
    explicit TcpInBuffer(size_t capacity);
    TcpInBuffer(TcpInBuffer&& other) noexcept;
    TcpInBuffer& operator=(TcpInBuffer&& other) noexcept;
    ~TcpInBuffer() override = default;

    // Makes room for at least `expected` bytes, then reads once. Returns
    // read()'s result, or -1 with errno ENOBUFS when the buffer is full.
    ssize_t receivefrom(int fd, uint32_t expected);
    // Makes room for `expected` bytes, then reads once with SSL_read() up to
    // that count (up to the room left when `expected` is already held).
    // Returns SSL_read()'s result; a positive one grows the size.
    // REQUIRES: room is left (size() < max(expected, capacity())).
    int receivefrom(ssl_st* ssl, uint32_t expected);
    // Whether receivefrom() has room to read into for `expected`.
    bool room(uint32_t expected) const { return _size < expected || _size < _capacity; }
    // Drops `size` parsed bytes from the front.
    void shrink(uint64_t size);
    // Changes the room to `capacity` bytes (never below what is held).
    void reallocate(size_t capacity);

    size_t capacity() const { return _capacity; }

private:
    std::unique_ptr<char[]> _storage;
    size_t _capacity;
};

} // namespace AMQP
