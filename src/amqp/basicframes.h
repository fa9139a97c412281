/*
 * Encodes and decodes the AMQP basic methods, one class or template per kind of frame. A frame
 * made from arguments passes the octet count of its own fields to BasicFrame, and fill() must then
 * write exactly that many after BasicFrame::fill(). A frame made from a ReceivedFrame consumes
 * that input while its members are initialised, which C++ does in declaration order, so the
 * private members must stay declared in wire order, the order in which fill() writes them.
 * process() is only declared here, and synchronous() tells the sending channel whether later
 * frames must wait for a reply.
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <string_view>

// The basic-class methods (class 60), with the publisher-confirm extension
// (Basic.Ack from the broker, Basic.Nack).

namespace AMQP {

// Sent by ChannelImpl::setQos() to limit how many deliveries may be outstanding without an
// acknowledgement.
class BasicQosFrame final : public BasicFrame {
public:
    // The 7 octets are 4 for _prefetchSize, 2 for _prefetchCount and 1 for the bits. The cast to a
    // signed field keeps the bit pattern: 40000 is stored as -25536, and both are 0x9C40 on the
    // wire.
    BasicQosFrame(uint16_t channel, uint16_t prefetchCount, bool global)
        : BasicFrame(channel, 7), _prefetchCount(static_cast<int16_t>(prefetchCount)), _bits(global) {}
    explicit BasicQosFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _prefetchSize(frame.nextInt32()), _prefetchCount(frame.nextInt16()), _bits(frame) {}
    uint16_t methodID() const override { return 10; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_prefetchSize);
        buffer.add(_prefetchCount);
        _bits.fill(buffer);
    }

private:
    // Stays 0 in a frame built for sending, which AMQP takes as no limit in octets.
    int32_t _prefetchSize = 0;
    int16_t _prefetchCount;
    BooleanSet _bits;
};

// Basic.QosOk (11) and Basic.RecoverOk (111) carry nothing and settle the
// oldest result of their channel.
template <uint16_t Method>
class BasicOKFrame final : public BasicFrame {
public:
    explicit BasicOKFrame(ReceivedFrame& frame) : BasicFrame(frame) {}
    uint16_t methodID() const override { return Method; }
    bool process(ConnectionImpl* connection) override;
};

// process() has no body in this header, so the instantiations for 11 and 111 have to come from a
// source file; a further Method value would need its own there.
extern template class BasicOKFrame<11>;
extern template class BasicOKFrame<111>;
using BasicQosOKFrame = BasicOKFrame<11>;
using BasicRecoverOKFrame = BasicOKFrame<111>;

class BasicConsumeFrame final : public BasicFrame {
public:
    // The fixed 5 octets are 2 reserved, a length octet for each of the two short strings and 1
    // for the bits. Queue "jobs" and tag "c1" give 4 + 2 + 5 = 11, plus the size of the table.
    BasicConsumeFrame(uint16_t channel, std::string_view queue, std::string_view tag, bool noLocal, bool noAck,
                      bool exclusive, bool noWait, const Table& arguments)
        : BasicFrame(channel, queue.size() + tag.size() + arguments.size() + 5), _queue(queue), _tag(tag),
          _bits(noLocal, noAck, exclusive, noWait), _arguments(arguments) {}
    explicit BasicConsumeFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _reserved(frame.nextUint16()), _queue(frame), _tag(frame), _bits(frame), _arguments(frame) {}
    uint16_t methodID() const override { return 20; }
    // Bit 3, because the constructor packs noLocal, noAck, exclusive and noWait into bits 0 to 3
    // in that order.
    bool noWait() const { return _bits.get(3); }
    // With noWait set the broker sends no Basic.ConsumeOk, so a channel that waited for one would
    // hold back its later frames for nothing.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_reserved);
        _queue.fill(buffer);
        _tag.fill(buffer);
        _bits.fill(buffer);
        _arguments.fill(buffer);
    }

private:
    uint16_t _reserved = 0;
    ShortString _queue;
    ShortString _tag;
    BooleanSet _bits;
    Table _arguments;
};

// Basic.ConsumeOk (21) and Basic.CancelOk (31): a consumer tag.
template <uint16_t Method>
class BasicTagFrame final : public BasicFrame {
public:
    explicit BasicTagFrame(ReceivedFrame& frame) : BasicFrame(frame), _tag(frame) {}
    uint16_t methodID() const override { return Method; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        _tag.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;
    const std::string& consumerTag() const { return _tag.value(); }

private:
    ShortString _tag;
};

extern template class BasicTagFrame<21>;
extern template class BasicTagFrame<31>;
using BasicConsumeOKFrame = BasicTagFrame<21>;
using BasicCancelOKFrame = BasicTagFrame<31>;

class BasicCancelFrame final : public BasicFrame {
public:
    // One length octet and one octet of bits make up the 2, so tag "c1" gives 4 octets.
    BasicCancelFrame(uint16_t channel, std::string_view tag, bool noWait)
        : BasicFrame(channel, tag.size() + 2), _tag(tag), _bits(noWait) {}
    explicit BasicCancelFrame(ReceivedFrame& frame) : BasicFrame(frame), _tag(frame), _bits(frame) {}
    uint16_t methodID() const override { return 30; }
    bool noWait() const { return _bits.get(0); }
    // Basic.CancelOk comes only when noWait is clear; for the other case ChannelImpl::cancel()
    // settles the result itself.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        _tag.fill(buffer);
        _bits.fill(buffer);
    }
    // The broker cancels a consumer.
    bool process(ConnectionImpl* connection) override;
    const std::string& consumerTag() const { return _tag.value(); }

private:
    ShortString _tag;
    BooleanSet _bits;
};

// Opens a message: the content header and then the body frames follow it on the same channel, with
// no other frame of that channel in between.
class BasicPublishFrame final : public BasicFrame {
public:
    // The fixed 5 octets are 2 reserved, two length octets and 1 for the bits. Exchange "logs" and
    // routing key "info" give 4 + 4 + 5 = 13.
    BasicPublishFrame(uint16_t channel, std::string_view exchange, std::string_view routingKey, bool mandatory,
                      bool immediate)
        : BasicFrame(channel, exchange.size() + routingKey.size() + 5), _exchange(exchange), _routingKey(routingKey),
          _bits(mandatory, immediate) {}
    explicit BasicPublishFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _reserved(frame.nextInt16()), _exchange(frame), _routingKey(frame), _bits(frame) {}
    uint16_t methodID() const override { return 40; }
    // Has to be false: the channel holds back what follows a synchronous frame, and the header and
    // body of this message would then wait for a reply that AMQP does not define.
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_reserved);
        _exchange.fill(buffer);
        _routingKey.fill(buffer);
        _bits.fill(buffer);
    }

private:
    int16_t _reserved = 0;
    ShortString _exchange;
    ShortString _routingKey;
    BooleanSet _bits;
};

// Hands back a published message that the broker could not route or deliver. The content of the
// message follows in frames of its own.
class BasicReturnFrame final : public BasicFrame {
public:
    explicit BasicReturnFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _replyCode(frame.nextInt16()), _replyText(frame), _exchange(frame), _routingKey(frame) {}
    uint16_t methodID() const override { return 50; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_replyCode);
        _replyText.fill(buffer);
        _exchange.fill(buffer);
        _routingKey.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

    int16_t replyCode() const { return _replyCode; }
    const std::string& replyText() const { return _replyText.value(); }
    const std::string& exchange() const { return _exchange.value(); }
    const std::string& routingKey() const { return _routingKey.value(); }

private:
    int16_t _replyCode;
    ShortString _replyText;
    ShortString _exchange;
    ShortString _routingKey;
};

// Announces a message for the consumer named by the consumer tag; its header and body follow as
// separate frames. The delivery tag is the number that ack() and reject() send back.
class BasicDeliverFrame final : public BasicFrame {
public:
    // The bits octet lies between the delivery tag and the exchange. If _bits were declared before
    // _deliveryTag, it would swallow the first octet of the tag and shift every field after it.
    explicit BasicDeliverFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _consumerTag(frame), _deliveryTag(frame.nextUint64()), _bits(frame), _exchange(frame),
          _routingKey(frame) {}
    uint16_t methodID() const override { return 60; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        _consumerTag.fill(buffer);
        buffer.add(_deliveryTag);
        _bits.fill(buffer);
        _exchange.fill(buffer);
        _routingKey.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

    const std::string& consumerTag() const { return _consumerTag.value(); }
    uint64_t deliveryTag() const { return _deliveryTag; }
    bool redelivered() const { return _bits.get(0); }
    const std::string& exchange() const { return _exchange.value(); }
    const std::string& routingKey() const { return _routingKey.value(); }

private:
    ShortString _consumerTag;
    uint64_t _deliveryTag;
    BooleanSet _bits;
    ShortString _exchange;
    ShortString _routingKey;
};

// Asks for a single message. The broker answers with either Basic.GetOk or Basic.GetEmpty, and
// either one is the reply to the same request.
class BasicGetFrame final : public BasicFrame {
public:
    // The fixed 4 octets are 2 reserved, 1 for the string length and 1 for the bits, so queue
    // "jobs" gives 8.
    BasicGetFrame(uint16_t channel, std::string_view queue, bool noAck)
        : BasicFrame(channel, queue.size() + 4), _queue(queue), _bits(noAck) {}
    explicit BasicGetFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _reserved(frame.nextUint16()), _queue(frame), _bits(frame) {}
    uint16_t methodID() const override { return 70; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_reserved);
        _queue.fill(buffer);
        _bits.fill(buffer);
    }

private:
    uint16_t _reserved = 0;
    ShortString _queue;
    BooleanSet _bits;
};

// The answer to Basic.Get when there was a message, whose content follows in further frames.
// Unlike Basic.Deliver it names no consumer, and it ends with the number of messages left in the
// queue.
class BasicGetOKFrame final : public BasicFrame {
public:
    explicit BasicGetOKFrame(ReceivedFrame& frame)
        : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame), _exchange(frame), _routingKey(frame),
          _messageCount(frame.nextUint32()) {}
    uint16_t methodID() const override { return 71; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_deliveryTag);
        _bits.fill(buffer);
        _exchange.fill(buffer);
        _routingKey.fill(buffer);
        buffer.add(_messageCount);
    }
    bool process(ConnectionImpl* connection) override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    bool redelivered() const { return _bits.get(0); }
    const std::string& exchange() const { return _exchange.value(); }
    const std::string& routingKey() const { return _routingKey.value(); }
    uint32_t messageCount() const { return _messageCount; }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
    ShortString _exchange;
    ShortString _routingKey;
    uint32_t _messageCount;
};

// The answer to Basic.Get when the queue had nothing to give. Its reserved string means nothing to
// the client but occupies octets in the frame, so it is still read and written.
class BasicGetEmptyFrame final : public BasicFrame {
public:
    explicit BasicGetEmptyFrame(ReceivedFrame& frame) : BasicFrame(frame), _reserved(frame) {}
    uint16_t methodID() const override { return 72; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        _reserved.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

private:
    ShortString _reserved;
};

// Basic.Ack: sent to acknowledge a delivery; from the broker, a publisher confirm.
class BasicAckFrame final : public BasicFrame {
public:
    // The size is 8 octets of delivery tag and 1 of bits.
    BasicAckFrame(uint16_t channel, uint64_t deliveryTag, bool multiple)
        : BasicFrame(channel, 9), _deliveryTag(deliveryTag), _bits(multiple) {}
    explicit BasicAckFrame(ReceivedFrame& frame) : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame) {}
    uint16_t methodID() const override { return 80; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_deliveryTag);
        _bits.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    // When set, the tag also covers the earlier ones that are still open: tag 5 settles whatever
    // is outstanding from 1 to 5.
    bool multiple() const { return _bits.get(0); }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
};

// Refuses a single delivery. The method has no multiple bit, which is why ChannelImpl::reject()
// switches to BasicNackFrame when several are refused at once.
class BasicRejectFrame final : public BasicFrame {
public:
    // The cast keeps all 64 bits, so the signed field puts the same 8 octets on the wire as the
    // unsigned tag would; the ninth octet holds the bits.
    BasicRejectFrame(uint16_t channel, uint64_t deliveryTag, bool requeue)
        : BasicFrame(channel, 9), _deliveryTag(static_cast<int64_t>(deliveryTag)), _bits(requeue) {}
    explicit BasicRejectFrame(ReceivedFrame& frame) : BasicFrame(frame), _deliveryTag(frame.nextInt64()), _bits(frame) {}
    uint16_t methodID() const override { return 90; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_deliveryTag);
        _bits.fill(buffer);
    }

private:
    int64_t _deliveryTag;
    BooleanSet _bits;
};

// Basic.RecoverAsync (100, never sent) and Basic.Recover (110): a requeue bit.
template <uint16_t Method>
class BasicRecoverFrameOf final : public BasicFrame {
public:
    // The octet with the requeue bit is the whole argument list, hence the size of 1.
    BasicRecoverFrameOf(uint16_t channel, bool requeue) : BasicFrame(channel, 1), _bits(requeue) {}
    explicit BasicRecoverFrameOf(ReceivedFrame& frame) : BasicFrame(frame), _bits(frame) {}
    uint16_t methodID() const override { return Method; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        _bits.fill(buffer);
    }

private:
    BooleanSet _bits;
};

using BasicRecoverAsyncFrame = BasicRecoverFrameOf<100>;
using BasicRecoverFrame = BasicRecoverFrameOf<110>;

// Works in both directions: sent, it refuses one or several deliveries; received in confirm mode,
// it tells the publisher that the broker did not take charge of a message.
class BasicNackFrame final : public BasicFrame {
public:
    // Both flags share one octet, so the size stays at 8 + 1. multiple is bit 0 and requeue bit 1:
    // requeue alone gives the octet 2, both together give 3.
    BasicNackFrame(uint16_t channel, uint64_t deliveryTag, bool multiple, bool requeue)
        : BasicFrame(channel, 9), _deliveryTag(deliveryTag), _bits(multiple, requeue) {}
    explicit BasicNackFrame(ReceivedFrame& frame) : BasicFrame(frame), _deliveryTag(frame.nextUint64()), _bits(frame) {}
    uint16_t methodID() const override { return 120; }
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        BasicFrame::fill(buffer);
        buffer.add(_deliveryTag);
        _bits.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

    uint64_t deliveryTag() const { return _deliveryTag; }
    bool multiple() const { return _bits.get(0); }
    bool requeue() const { return _bits.get(1); }

private:
    uint64_t _deliveryTag;
    BooleanSet _bits;
};

} // namespace AMQP
