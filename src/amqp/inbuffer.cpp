/*
 * Reads numbers and raw bytes from a Buffer in sequence, moving one shared position. Each read
 * holds a BufferCheck, which tests the remaining length before the bytes are touched and advances
 * the position when the reader returns. Signed and floating-point readers reuse the unsigned ones,
 * so they inherit both steps.
 */
#include "amqp/inbuffer.h"

#include "amqp/exception.h"

#include <bit>
#include <endian.h>

namespace AMQP {

InBuffer::InBuffer(const Buffer& buffer, unsigned depth)
    : _buffer(&buffer), _limit(buffer.size()), _depth(depth) {}

BufferCheck::BufferCheck(InBuffer* cursor, uint64_t size) : _cursor(cursor), _size(size)
{
    // Comparing with what is left, instead of adding to the position, keeps a huge size from
    // wrapping around. Throwing here also means the destructor never runs, so the cursor stays
    // put.
    if (size > cursor->available()) throw ProtocolException("frame out of range");
}

BufferCheck::~BufferCheck() { _cursor->_consumed += _size; }

namespace {

template <typename T>
T readRaw(InBuffer* cursor, const Buffer& buffer, uint64_t pos)
{
    BufferCheck check(cursor, sizeof(T));
    T value;
    buffer.copy(pos, sizeof(T), &value);
    return value;
}

} // namespace

uint8_t InBuffer::nextUint8()
{
    BufferCheck check(this, 1);
    return static_cast<uint8_t>(_buffer->byte(_consumed));
}

int8_t InBuffer::nextInt8() { return static_cast<int8_t>(nextUint8()); }

uint16_t InBuffer::nextUint16() { return be16toh(readRaw<uint16_t>(this, *_buffer, _consumed)); }
int16_t InBuffer::nextInt16() { return static_cast<int16_t>(nextUint16()); }
uint32_t InBuffer::nextUint32() { return be32toh(readRaw<uint32_t>(this, *_buffer, _consumed)); }
int32_t InBuffer::nextInt32() { return static_cast<int32_t>(nextUint32()); }
uint64_t InBuffer::nextUint64() { return be64toh(readRaw<uint64_t>(this, *_buffer, _consumed)); }
int64_t InBuffer::nextInt64() { return static_cast<int64_t>(nextUint64()); }

// Floating point values travel in network byte order, like every other
// number of the protocol.
float InBuffer::nextFloat() { return std::bit_cast<float>(nextUint32()); }
double InBuffer::nextDouble() { return std::bit_cast<double>(nextUint64()); }

const char* InBuffer::nextData(uint64_t size)
{
    BufferCheck check(this, size);
    return _buffer->data(_consumed, size);
}

} // namespace AMQP
