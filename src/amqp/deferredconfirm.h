#pragma once

#include "amqp/deferred.h"

#include <cstdint>

// The result of Confirm.Select. Confirm.SelectOk settles it as a plain
// result; afterwards the broker's Basic.Ack and Basic.Nack for published
// messages reach its ack and nack callbacks.

namespace AMQP {

class BasicAckFrame;
class BasicNackFrame;

class DeferredConfirm : public Deferred {
public:
    using AckCallback = std::function<void(uint64_t deliveryTag, bool multiple)>;
    using NackCallback = std::function<void(uint64_t deliveryTag, bool multiple, bool requeue)>;

    explicit DeferredConfirm(bool failed = false) : Deferred(failed) {}

    AMQP_DEFERRED_SETTERS(DeferredConfirm)
    DeferredConfirm& onAck(AckCallback callback)
    {
        _ackCallback = std::move(callback);
        return *this;
    }
    DeferredConfirm& onNack(NackCallback callback)
    {
        _nackCallback = std::move(callback);
        return *this;
    }

    void process(BasicAckFrame& frame);
    void process(BasicNackFrame& frame);

private:
    AckCallback _ackCallback;
    NackCallback _nackCallback;
};

} // namespace AMQP
