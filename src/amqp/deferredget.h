#pragma once

#include "amqp/deferredreceiver.h"

#include <memory>

// The result of Basic.Get: Basic.GetOk makes it its channel's receiver for
// one message (count callback with the message count, then the message);
// Basic.GetEmpty runs the count callback with 0 and then the empty callback.

namespace AMQP {

class DeferredGet : public DeferredExtReceiver, public std::enable_shared_from_this<DeferredGet> {
public:
    using CountCallback = std::function<void(uint32_t messageCount)>;

    DeferredGet(ChannelImpl* channel, bool failed = false) : DeferredExtReceiver(failed, channel) {}

    AMQP_EXT_RECEIVER_SETTERS(DeferredGet)
    DeferredGet& onEmpty(std::function<void()> callback)
    {
        _emptyCallback = std::move(callback);
        return *this;
    }
    DeferredGet& onCount(CountCallback callback)
    {
        _countCallback = std::move(callback);
        return *this;
    }

    // Basic.GetEmpty.
    const std::shared_ptr<Deferred>& reportSuccess() const override;
    // Basic.GetOk.
    const std::shared_ptr<Deferred>& reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                   bool redelivered) override;
    using Deferred::reportSuccess;

protected:
    std::shared_ptr<DeferredReceiver> lock() override { return shared_from_this(); }
    void complete() override;
    void unreadable(const char* reason) override;

private:
    std::function<void()> _emptyCallback;
    CountCallback _countCallback;
};

} // namespace AMQP
