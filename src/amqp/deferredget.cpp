/*
 * Receives at most one message per request and flushes the channel once that message is complete
 * or given up.
 */
#include "amqp/deferredget.h"

#include "amqp/channelimpl.h"

namespace AMQP {

const std::shared_ptr<Deferred>& DeferredGet::reportSuccess() const
{
    // An empty reply does not run the plain success callback.
    if (_countCallback) _countCallback(0);
    if (_emptyCallback) _emptyCallback();
    return _next;
}

const std::shared_ptr<Deferred>& DeferredGet::reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                            bool redelivered)
{
    _channel->install(shared_from_this());
    _deliveryTag = deliveryTag;
    _redelivered = redelivered;
    if (_countCallback) _countCallback(messageCount);
    return _next;
}

void DeferredGet::complete()
{
    // Flushed first, because the base class runs user callbacks that may destroy the channel.
    _channel->flush();
    DeferredExtReceiver::complete();
}

void DeferredGet::unreadable(const char* reason)
{
    _channel->flush();
    DeferredExtReceiver::unreadable(reason);
}

} // namespace AMQP
