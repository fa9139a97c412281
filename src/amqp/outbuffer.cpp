#include "amqp/outbuffer.h"

#include <bit>
#include <endian.h>

namespace AMQP {

void OutBuffer::add(uint8_t value) { append(reinterpret_cast<const char*>(&value), 1); }
void OutBuffer::add(int8_t value) { add(static_cast<uint8_t>(value)); }

void OutBuffer::add(uint16_t value)
{
    uint16_t raw = htobe16(value);
    append(reinterpret_cast<const char*>(&raw), sizeof raw);
}
void OutBuffer::add(int16_t value) { add(static_cast<uint16_t>(value)); }

void OutBuffer::add(uint32_t value)
{
    uint32_t raw = htobe32(value);
    append(reinterpret_cast<const char*>(&raw), sizeof raw);
}
void OutBuffer::add(int32_t value) { add(static_cast<uint32_t>(value)); }

void OutBuffer::add(uint64_t value)
{
    uint64_t raw = htobe64(value);
    append(reinterpret_cast<const char*>(&raw), sizeof raw);
}
void OutBuffer::add(int64_t value) { add(static_cast<uint64_t>(value)); }

// Brokers expect floating point values in network byte order like every
// other number; host order would turn 1.5 into a denormal on the far side.
void OutBuffer::add(float value) { add(std::bit_cast<uint32_t>(value)); }
void OutBuffer::add(double value) { add(std::bit_cast<uint64_t>(value)); }

} // namespace AMQP
