#pragma once

#include "amqp/buffer.h"

#include <cstdint>

// The read cursor through which every received frame is decoded.
//
// An InBuffer reads an AMQP::Buffer from its start, up to a limit (the whole
// buffer unless narrowed with limit()). Every reader checks first that the
// bytes it needs lie before the limit and raises AMQP::ProtocolException
// "frame out of range" otherwise, without moving the cursor. Integers and
// floating point values are read in network byte order.
//
// A cursor also carries the nesting depth of the field table or array it
// reads, so that nested tables can be bounded.
//
// Memory: the cursor does not own the buffer, which must outlive it.
// Thread safety: one thread at a time. Not copyable.

namespace AMQP {

class InBuffer {
public:
    // Reads `buffer` from position 0. `depth` is the nesting depth of what it reads.
    explicit InBuffer(const Buffer& buffer, unsigned depth = 0);
    InBuffer(const InBuffer&) = delete;
    InBuffer& operator=(const InBuffer&) = delete;
    virtual ~InBuffer() = default;

    uint8_t nextUint8();
    int8_t nextInt8();
    uint16_t nextUint16();
    int16_t nextInt16();
    uint32_t nextUint32();
    int32_t nextInt32();
    uint64_t nextUint64();
    int64_t nextInt64();
    float nextFloat();
    double nextDouble();

    // Pointer to `size` contiguous bytes inside the buffer; valid as long as
    // the buffer is.
    const char* nextData(uint64_t size);

    // Bytes consumed so far.
    uint64_t consumed() const { return _consumed; }

    // Bytes that may still be read before the limit.
    uint64_t available() const { return _limit - _consumed; }

    // Nesting depth of the values this cursor reads.
    unsigned depth() const { return _depth; }

protected:
    // Narrows the readable part to the first `size` bytes of the buffer.
    // REQUIRES: consumed() <= size <= the buffer's size.
    void limit(uint64_t size) { _limit = size; }

    const Buffer& buffer() const { return *_buffer; }

private:
    friend class BufferCheck;

    const Buffer* _buffer;
    uint64_t _consumed = 0;
    uint64_t _limit;
    unsigned _depth;
};

// Guards one read of `size` bytes: the constructor checks that they are
// there (else "frame out of range"), the destructor advances the cursor.
class BufferCheck {
public:
    BufferCheck(InBuffer* cursor, uint64_t size);
    BufferCheck(const BufferCheck&) = delete;
    BufferCheck& operator=(const BufferCheck&) = delete;
    virtual ~BufferCheck();

private:
    InBuffer* _cursor;
    uint64_t _size;
};

} // namespace AMQP
