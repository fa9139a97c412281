#include "amqp/deferredconfirm.h"

#include "amqp/basicframes.h"

namespace AMQP {

void DeferredConfirm::process(BasicAckFrame& frame)
{
    // A copy: the callback may replace itself (a wrapper destroyed inside it).
    if (auto callback = _ackCallback) callback(frame.deliveryTag(), frame.multiple());
}

void DeferredConfirm::process(BasicNackFrame& frame)
{
    if (auto callback = _nackCallback) callback(frame.deliveryTag(), frame.multiple(), frame.requeue());
}

} // namespace AMQP
