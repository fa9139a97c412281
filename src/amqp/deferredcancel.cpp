/*
 * Takes the consumer off its channel first, then runs the cancel callback or, without one, the
 * plain success callback.
 */
#include "amqp/deferredcancel.h"

#include "amqp/channelimpl.h"

namespace AMQP {

const std::shared_ptr<Deferred>& DeferredCancel::reportSuccess(const std::string& consumerTag)
{
    _channel->uninstall(consumerTag);
    if (_cancelCallback) _cancelCallback(consumerTag);
    else Deferred::reportSuccess();
    return _next;
}

} // namespace AMQP
