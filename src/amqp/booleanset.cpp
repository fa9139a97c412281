/*
 * Packs up to eight booleans into one octet and reads, changes, writes and prints them by bit
 * index.
 */
#include "amqp/booleanset.h"

#include "amqp/inbuffer.h"
#include "amqp/outbuffer.h"

namespace AMQP {

BooleanSet::BooleanSet(bool b0, bool b1, bool b2, bool b3, bool b4, bool b5, bool b6, bool b7)
{
    // Argument n lands in bit n: true, false, true gives 1 + 4 = 5.
    const bool bits[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
    for (uint32_t i = 0; i < 8; ++i) set(i, bits[i]);
}

BooleanSet::BooleanSet(InBuffer& buffer) : _byte(buffer.nextUint8()) {}

void BooleanSet::set(uint32_t index, bool value)
{
    if (index > 7) return;
    if (value) _byte = static_cast<uint8_t>(_byte | (1u << index));
    else _byte = static_cast<uint8_t>(_byte & ~(1u << index));
}

void BooleanSet::fill(OutBuffer& buffer) const { buffer.add(_byte); }

void BooleanSet::output(std::ostream& stream) const
{
    stream << "booleanset(";
    // Prints bit 0 first, so 5 appears as 1,0,1,0,0,0,0,0.
    for (uint32_t i = 0; i < 8; ++i) stream << (i ? "," : "") << (get(i) ? "1" : "0");
    stream << ")";
}

} // namespace AMQP
