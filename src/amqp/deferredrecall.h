#pragma once

#include "amqp/deferredreceiver.h"

#include <cstdint>
#include <memory>
#include <string>

// Receives the messages the broker returns (Basic.Return: a mandatory or
// immediate publish that could not be routed). Installed by
// ChannelImpl::recall(); never part of the chain of pending results.

namespace AMQP {

class BasicReturnFrame;

class DeferredRecall : public DeferredReceiver, public std::enable_shared_from_this<DeferredRecall> {
public:
    using ReturnedCallback = std::function<void(const Message& message, int16_t code, const std::string& text)>;
    using ReturnBeginCallback = std::function<void(int16_t code, const std::string& text)>;

    DeferredRecall(ChannelImpl* channel, bool failed = false) : DeferredReceiver(failed, channel) {}

    AMQP_RECEIVER_SETTERS(DeferredRecall)
    DeferredRecall& onReturned(ReturnedCallback callback)
    {
        _returnedCallback = std::move(callback);
        return *this;
    }
    DeferredRecall& onReturnBegin(ReturnBeginCallback callback)
    {
        _returnBeginCallback = std::move(callback);
        return *this;
    }
    DeferredRecall& onComplete(std::function<void()> callback)
    {
        _completeCallback = std::move(callback);
        return *this;
    }

    // Basic.Return begins a returned message.
    void process(BasicReturnFrame& frame);

protected:
    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }
    void complete() override;

private:
    int16_t _code = 0;
    std::string _text;
    ReturnedCallback _returnedCallback;
    ReturnBeginCallback _returnBeginCallback;
    std::function<void()> _completeCallback;
};

} // namespace AMQP
