/*
 * Passes the broker's replies to queue methods on to the channel they name. Each process() looks
 * the channel up by the frame's number and reports success with the values the reply carries, or
 * returns false when the connection gives no channel.
 */
#include "amqp/queueframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"

namespace AMQP {

namespace {

bool succeed(ConnectionImpl* connection, uint16_t id)
{
    auto channel = connection->channel(id);
    if (!channel) return false;
    channel->reportSuccess();
    return true;
}

} // namespace

bool QueueBindOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }
bool QueueUnbindOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }

bool QueueDeclareOKFrame::process(ConnectionImpl* connection)
{
    // The local variable hides the frame's own channel() already in its initialiser, hence the
    // this->.
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportSuccess(name(), messageCount(), consumerCount());
    return true;
}

template <uint16_t Method>
bool QueueCountFrame<Method>::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportSuccess(messageCount());
    return true;
}

template class QueueCountFrame<31>;
template class QueueCountFrame<41>;

} // namespace AMQP
