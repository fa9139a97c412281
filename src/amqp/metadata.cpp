/*
 * Decodes, measures and writes a message's property list by expanding one ordered list of
 * properties three times, so all three agree on the order and on the flag bit that governs each
 * member.
 */
#include "amqp/metadata.h"

#include "amqp/inbuffer.h"
#include "amqp/outbuffer.h"

namespace AMQP {

// The properties in wire order with their flag octet and bit.
#define AMQP_FOR_EACH_PROPERTY(X)          \
    X(_flags1, 7, _contentType)            \
    X(_flags1, 6, _contentEncoding)        \
    X(_flags1, 5, _headers)                \
    X(_flags1, 4, _deliveryMode)           \
    X(_flags1, 3, _priority)               \
    X(_flags1, 2, _correlationID)          \
    X(_flags1, 1, _replyTo)                \
    X(_flags1, 0, _expiration)             \
    X(_flags2, 7, _messageID)              \
    X(_flags2, 6, _timestamp)              \
    X(_flags2, 5, _typeName)               \
    X(_flags2, 4, _userID)                 \
    X(_flags2, 3, _appID)                  \
    X(_flags2, 2, _clusterID)

// Members initialise in declaration order, so _flags1 must stay declared before _flags2 for the
// octets to be read in wire order. A property whose flag is clear consumes no bytes and keeps its
// default.
MetaData::MetaData(InBuffer& buffer) : _flags1(buffer), _flags2(buffer)
{
#define AMQP_DECODE(flags, bit, member) \
    if (flags.get(bit)) member = decltype(member)(buffer);
    AMQP_FOR_EACH_PROPERTY(AMQP_DECODE)
#undef AMQP_DECODE
}

uint32_t MetaData::size() const
{
    // Starts with the two flag octets; a delivery mode and a timestamp alone give 2 + 1 + 8 = 11.
    uint64_t total = 2;
#define AMQP_SIZE(flags, bit, member) \
    if (flags.get(bit)) total += member.size();
    AMQP_FOR_EACH_PROPERTY(AMQP_SIZE)
#undef AMQP_SIZE
    return static_cast<uint32_t>(total);
}

void MetaData::fill(OutBuffer& buffer) const
{
    _flags1.fill(buffer);
    _flags2.fill(buffer);
#define AMQP_FILL(flags, bit, member) \
    if (flags.get(bit)) member.fill(buffer);
    AMQP_FOR_EACH_PROPERTY(AMQP_FILL)
#undef AMQP_FILL
}

} // namespace AMQP
