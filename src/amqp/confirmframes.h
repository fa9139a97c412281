/*
 * Encodes and decodes the methods that put a channel into confirm or transaction mode and that end
 * a transaction. Two templates serve the methods without arguments: requests differ only in base
 * class and method number, while replies add a process() that reaches the channel through the
 * connection. The confirm request has its own class because it carries a bit.
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"

// The confirm-class methods (class 85) and the tx-class methods (class 90).

namespace AMQP {

class ConfirmSelectFrame final : public ConfirmFrame {
public:
    // The 1 is the size of the arguments, one octet for the bit set, and must match what fill()
    // adds after the base part.
    ConfirmSelectFrame(uint16_t channel, bool noWait) : ConfirmFrame(channel, 1), _bits(noWait) {}
    explicit ConfirmSelectFrame(ReceivedFrame& frame) : ConfirmFrame(frame), _bits(frame) {}
    uint16_t methodID() const override { return 10; }
    void fill(OutBuffer& buffer) const override
    {
        // The base part goes first, mirroring the receiving constructor, where the base class
        // consumes its bytes before _bits reads.
        ConfirmFrame::fill(buffer);
        _bits.fill(buffer);
    }

private:
    BooleanSet _bits;
};

// Replies without arguments that settle the oldest result of their channel.
template <typename Base, uint16_t Method>
class EmptyOKFrame final : public Base {
public:
    explicit EmptyOKFrame(ReceivedFrame& frame) : Base(frame) {}
    uint16_t methodID() const override { return Method; }
    bool process(ConnectionImpl* connection) override;
};

// Requests without arguments.
template <typename Base, uint16_t Method>
class EmptyFrame final : public Base {
public:
    explicit EmptyFrame(uint16_t channel) : Base(channel, 0) {}
    explicit EmptyFrame(ReceivedFrame& frame) : Base(frame) {}
    uint16_t methodID() const override { return Method; }
};

// Stops including files from instantiating these themselves; a new reply type needs a line here
// and a matching definition in the source file.
extern template class EmptyOKFrame<ConfirmFrame, 11>;
extern template class EmptyOKFrame<TransactionFrame, 11>;
extern template class EmptyOKFrame<TransactionFrame, 21>;
extern template class EmptyOKFrame<TransactionFrame, 31>;

using ConfirmSelectOKFrame = EmptyOKFrame<ConfirmFrame, 11>;
using TransactionSelectFrame = EmptyFrame<TransactionFrame, 10>;
using TransactionSelectOKFrame = EmptyOKFrame<TransactionFrame, 11>;
using TransactionCommitFrame = EmptyFrame<TransactionFrame, 20>;
using TransactionCommitOKFrame = EmptyOKFrame<TransactionFrame, 21>;
using TransactionRollbackFrame = EmptyFrame<TransactionFrame, 30>;
using TransactionRollbackOKFrame = EmptyOKFrame<TransactionFrame, 31>;

} // namespace AMQP
