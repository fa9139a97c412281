#pragma once

#include "amqp/deferredreceiver.h"

#include <memory>
#include <string>

// The result of Basic.Consume. Basic.ConsumeOk enters it in its channel's
// table of consumers under the tag the broker returned (before the consume
// callback runs); it then receives each delivery until it is cancelled.

namespace AMQP {

class BasicDeliverFrame;

class DeferredConsumer : public DeferredExtReceiver, public std::enable_shared_from_this<DeferredConsumer> {
public:
    using ConsumeCallback = std::function<void(const std::string& consumerTag)>;

    DeferredConsumer(ChannelImpl* channel, bool failed = false) : DeferredExtReceiver(failed, channel) {}

    AMQP_EXT_RECEIVER_SETTERS(DeferredConsumer)
    DeferredConsumer& onSuccess(ConsumeCallback callback)
    {
        _consumeCallback = std::move(callback);
        return *this;
    }
    // The broker cancelled the consumer.
    DeferredConsumer& onCancelled(ConsumeCallback callback)
    {
        _cancelledCallback = std::move(callback);
        return *this;
    }

    const std::shared_ptr<Deferred>& reportSuccess(const std::string& consumerTag) override;
    using Deferred::reportSuccess;

    // Basic.Deliver begins a message for this consumer.
    void process(BasicDeliverFrame& frame);
    void reportCancelled(const std::string& consumerTag);

protected:
    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }

private:
    ConsumeCallback _consumeCallback;
    ConsumeCallback _cancelledCallback;
};

} // namespace AMQP
