/*
 * Settles the channel's oldest pending result when the broker confirms an exchange operation. The
 * four process() overrides share one helper, which finds the channel by the frame's id.
 */
#include "amqp/exchangeframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"

namespace AMQP {

namespace {

bool succeed(ConnectionImpl* connection, uint16_t id)
{
    auto channel = connection->channel(id);
    // False tells the dispatcher that the frame found no receiver.
    if (!channel) return false;
    channel->reportSuccess();
    return true;
}

} // namespace

bool ExchangeDeclareOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }
bool ExchangeDeleteOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }
bool ExchangeBindOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }
bool ExchangeUnbindOKFrame::process(ConnectionImpl* connection) { return succeed(connection, channel()); }

} // namespace AMQP
