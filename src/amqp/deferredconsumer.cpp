/*
 * Enters a consumer in its channel under the confirmed tag, then makes it the channel's current
 * receiver anew for each delivery.
 */
#include "amqp/deferredconsumer.h"

#include "amqp/basicframes.h"
#include "amqp/channelimpl.h"

namespace AMQP {

const std::shared_ptr<Deferred>& DeferredConsumer::reportSuccess(const std::string& consumerTag)
{
    // Entered first, so that deliveries the callback provokes already find it.
    _channel->install(consumerTag, shared_from_this());
    if (_consumeCallback) _consumeCallback(consumerTag);
    else Deferred::reportSuccess();
    return _next;
}

void DeferredConsumer::process(BasicDeliverFrame& frame)
{
    _channel->install(shared_from_this());
    // Tag and flag must be set before initialize(), which hands them to the delivery callback.
    _deliveryTag = frame.deliveryTag();
    _redelivered = frame.redelivered();
    initialize(frame.exchange(), frame.routingKey());
}

void DeferredConsumer::reportCancelled(const std::string& consumerTag)
{
    if (_cancelledCallback) _cancelledCallback(consumerTag);
}

} // namespace AMQP
