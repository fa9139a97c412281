#pragma once

#include "amqp/deferred.h"

#include <functional>

// The result of one publish through AMQP::Reliable: settled by the broker's
// ack (onAck) or nack (onNack, then onLost), or lost with the channel
// (onLost, then onError with the channel's text). A publish that could not
// be sent is failed from the start: onLost and onError installed on it run at
// once, and no later ack can settle it.

namespace AMQP {

class DeferredPublish : public Deferred {
public:
    explicit DeferredPublish(bool failed = false) : Deferred(failed) {}
    ~DeferredPublish() override = default;

    AMQP_DEFERRED_SETTERS(DeferredPublish)
    DeferredPublish& onAck(std::function<void()> callback)
    {
        _ackCallback = std::move(callback);
        return *this;
    }
    DeferredPublish& onNack(std::function<void()> callback)
    {
        _nackCallback = std::move(callback);
        return *this;
    }
    DeferredPublish& onLost(std::function<void()> callback)
    {
        _lostCallback = std::move(callback);
        if (_failed && _lostCallback) _lostCallback();
        return *this;
    }

    void reportAck()
    {
        if (_ackCallback) _ackCallback();
    }
    void reportNack()
    {
        if (_nackCallback) _nackCallback();
        if (_lostCallback) _lostCallback();
    }
    // The channel failed: lost, then the failure callback with its text.
    void reportLost(const char* text)
    {
        _failed = true;
        _error = text;
        if (_lostCallback) _lostCallback();
        if (_failureCallback) _failureCallback(text);
    }

private:
    std::function<void()> _ackCallback;
    std::function<void()> _nackCallback;
    std::function<void()> _lostCallback;
};

} // namespace AMQP
