#include "amqp/channelframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"

namespace AMQP {

bool ChannelOpenOKFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportReady();
    return true;
}

bool ChannelFlowFrame::process(ConnectionImpl* connection)
{
    // Brokers wait for the answer; without it they consider the channel stuck.
    ChannelFlowOKFrame ok(this->channel(), active());
    connection->send(ok);
    return true;
}

bool ChannelFlowOKFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportSuccess();
    return true;
}

bool ChannelCloseFrame::process(ConnectionImpl* connection)
{
    Monitor monitor(connection);
    auto channel = connection->channel(this->channel());
    // Answered through the connection, so frames that the channel holds back
    // do not delay it; answered even when there is no such channel.
    ChannelCloseOKFrame ok(this->channel());
    connection->send(ok);
    if (!channel || !monitor.valid()) return false;
    channel->reportError(text().c_str(), true);
    return true;
}

bool ChannelCloseOKFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportClosed();
    return true;
}

} // namespace AMQP
