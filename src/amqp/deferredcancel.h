#pragma once

#include "amqp/deferred.h"

#include <string>

// The result of Basic.Cancel: Basic.CancelOk removes the consumer from its
// channel's table (before the callback runs) and passes the consumer tag.

namespace AMQP {

class ChannelImpl;

class DeferredCancel : public Deferred {
public:
    using Callback = std::function<void(const std::string& consumerTag)>;

    DeferredCancel(ChannelImpl* channel, bool failed = false) : Deferred(failed), _channel(channel) {}

    AMQP_DEFERRED_SETTERS(DeferredCancel)
    DeferredCancel& onSuccess(Callback callback)
    {
        _cancelCallback = std::move(callback);
        return *this;
    }

    const std::shared_ptr<Deferred>& reportSuccess(const std::string& consumerTag) override;
    using Deferred::reportSuccess;

private:
    ChannelImpl* _channel;
    Callback _cancelCallback;
};

} // namespace AMQP
