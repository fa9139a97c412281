#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <sys/types.h>

// Outgoing bytes that the socket did not take yet: a queue of copies, each
// from one add(), written with one sendmsg() of up to 64 pieces per call, or
// over TLS one piece per SSL_write(). A TLS write that must be repeated is
// repeated with the same piece (the first), which stays in place until it
// is written. What waits here is held for the requests whose answers and
// copies it carries, not by the process for itself (a request judged by
// itself does not count it: toolbox/memory.h). Movable (the source is left
// empty); not copyable.

struct iovec;
struct ssl_st;

namespace AMQP {

class TcpOutBuffer {
public:
    TcpOutBuffer() = default;
    TcpOutBuffer(TcpOutBuffer&& other) noexcept;
    TcpOutBuffer& operator=(TcpOutBuffer&& other) noexcept;
    TcpOutBuffer(const TcpOutBuffer&) = delete;
    TcpOutBuffer& operator=(const TcpOutBuffer&) = delete;
    ~TcpOutBuffer();

    // Appends a copy of the bytes.
    void add(const char* data, size_t size);
    // Drops `size` sent bytes from the front.
    void shrink(size_t size);
    // Describes up to `max` pieces from the front; returns how many.
    size_t fill(struct iovec* vector, size_t max) const;
    // Writes as much as the socket takes. Returns the bytes written, or the
    // failing result (0 or -1 with errno) when nothing could be written.
    ssize_t sendto(int fd);
    // Writes the first piece's unsent rest (at most INT_MAX bytes) with one
    // SSL_write(), after clearing the error queue; drops what was written.
    // Returns SSL_write()'s result, 0 when nothing is queued.
    int sendto(ssl_st* ssl);

    // Unsent bytes.
    uint64_t size() const { return _size; }
    explicit operator bool() const { return _size > 0; }

private:
    std::deque<std::string> _buffers;
    size_t _skip = 0;
    uint64_t _size = 0;
};

} // namespace AMQP
