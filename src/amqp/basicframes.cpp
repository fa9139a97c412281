/*
 * Passes received frames on to the channel whose number they carry. Each process() first looks
 * that channel up on the connection and returns false when there is none. Otherwise it either
 * reports an outcome on the channel itself or hands the frame to the object the channel keeps for
 * returned messages, consumers, fetched messages or confirms. Where such an object is missing the
 * result is false too, except for a delivery, which is rejected and counts as processed.
 */
#include "amqp/basicframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"
#include "amqp/deferredconfirm.h"
#include "amqp/deferredconsumer.h"
#include "amqp/deferredrecall.h"
#include "amqp/deferredreceiver.h"
#include "amqp/flags.h"

namespace AMQP {

template <uint16_t Method>
bool BasicOKFrame<Method>::process(ConnectionImpl* connection)
{
    // The explicit this-> is needed: the new variable's name is already in scope in its own
    // initializer and would hide the method.
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportSuccess();
    return true;
}

// The template bodies are defined in this source file, so each method number in use has to be
// instantiated here for other sources to link against it.
template class BasicOKFrame<11>;
template class BasicOKFrame<111>;

template <uint16_t Method>
bool BasicTagFrame<Method>::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    // The consumer tag goes along with the success, unlike in the plain confirmation above.
    channel->reportSuccess(consumerTag());
    return true;
}

template class BasicTagFrame<21>;
template class BasicTagFrame<31>;

bool BasicCancelFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportCancelled(consumerTag());
    return true;
}

bool BasicReturnFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    DeferredRecall* recall = channel->recalls();
    if (recall == nullptr) return false;
    recall->process(*this);
    return true;
}

bool BasicDeliverFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    // One channel can carry several subscriptions, so the consumer is picked by the tag in the
    // frame.
    DeferredConsumer* consumer = channel->consumer(consumerTag());
    if (consumer == nullptr) {
        // For a subscription cancelled here (the broker may still send one
        // it had on its way): nobody takes it, so it goes back to the queue
        // rather than waiting unacknowledged until the channel closes. Its
        // content frames find no receiver and pass.
        channel->reject(deliveryTag(), requeue);
        return true;
    }
    consumer->process(*this);
    return true;
}

bool BasicGetOKFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    Monitor monitor(channel.get());
    // The success is reported before the receiver is asked for, and a false result ends the work
    // here. Only then does the receiver get the exchange and routing key.
    if (!channel->reportSuccess(messageCount(), deliveryTag(), redelivered())) return false;
    DeferredReceiver* receiver = channel->receiver();
    if (receiver == nullptr) return false;
    receiver->initialize(exchange(), routingKey());
    return true;
}

bool BasicGetEmptyFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    // An empty queue is still a successful answer; it is reported without the count and delivery
    // tag that a fetched message brings.
    channel->reportSuccess();
    return true;
}

bool BasicAckFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    // Confirms are taken only when the channel has an object for them; otherwise the frame counts
    // as not processed.
    DeferredConfirm* confirm = channel->confirm();
    if (confirm == nullptr) return false;
    confirm->process(*this);
    return true;
}

bool BasicNackFrame::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    DeferredConfirm* confirm = channel->confirm();
    if (confirm == nullptr) return false;
    confirm->process(*this);
    return true;
}

} // namespace AMQP
