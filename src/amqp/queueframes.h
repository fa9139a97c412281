/*
 * Lays out the queue methods as frames that can be read from the wire and, where they have fields,
 * written back. Requests can be built from arguments, in which case the payload size is worked out
 * up front for QueueFrame, or from a ReceivedFrame; the replies are only built from a
 * ReceivedFrame. The fields are declared in wire order, and fill() writes them in that same order
 * after the base class part. A request counts as synchronous unless its no-wait bit is set, and a
 * reply is acted on through process().
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <string_view>

// The queue-class methods (class 50).

namespace AMQP {

// Queue.BindOk and Queue.UnbindOk carry nothing and settle the oldest result.
#define AMQP_QUEUE_OK_FRAME(Name, Method)                                                        \
    class Name final : public QueueFrame {                                                       \
    public:                                                                                      \
        explicit Name(ReceivedFrame& frame) : QueueFrame(frame) {}                               \
        uint16_t methodID() const override { return Method; }                                    \
        bool process(ConnectionImpl* connection) override;                                       \
    };

// There is no fill() here, since nothing follows the part that QueueFrame handles.
AMQP_QUEUE_OK_FRAME(QueueBindOKFrame, 21)
AMQP_QUEUE_OK_FRAME(QueueUnbindOKFrame, 51)
#undef AMQP_QUEUE_OK_FRAME

class QueueDeclareFrame final : public QueueFrame {
public:
    // The 4 stands for two reserved octets, the length octet of the name and the octet of bits. A
    // queue named "jobs" thus gives 8 plus the size of the arguments. A field added to fill() has
    // to be counted here too.
    QueueDeclareFrame(uint16_t channel, std::string_view name, bool passive, bool durable, bool exclusive,
                      bool autodelete, bool nowait, const Table& arguments)
        : QueueFrame(channel, name.size() + arguments.size() + 4), _name(name),
          _bits(passive, durable, exclusive, autodelete, nowait), _arguments(arguments) {}
    // Members are initialised in the order of their declaration, whatever the order of this list,
    // and each one takes its octets from the frame in turn. Moving a declaration below would
    // therefore change how the frame is decoded; the same holds for the other frames here.
    explicit QueueDeclareFrame(ReceivedFrame& frame)
        : QueueFrame(frame), _reserved(frame.nextInt16()), _name(frame), _bits(frame), _arguments(frame) {}
    uint16_t methodID() const override { return 10; }
    // Bits are numbered in the order given to the constructor: passive 0, durable 1, exclusive 2,
    // autodelete 3, nowait 4.
    bool noWait() const { return _bits.get(4); }
    // With no-wait set the broker sends no DeclareOk, so nothing may wait for one.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        buffer.add(_reserved);
        _name.fill(buffer);
        _bits.fill(buffer);
        _arguments.fill(buffer);
    }

private:
    int16_t _reserved = 0;
    ShortString _name;
    BooleanSet _bits;
    Table _arguments;
};

// The reply repeats the queue's name because the broker makes one up when the declaration left it
// empty.
class QueueDeclareOKFrame final : public QueueFrame {
public:
    // Both counts are read by the same call, so only the declaration order of the members tells
    // the message count from the consumer count.
    explicit QueueDeclareOKFrame(ReceivedFrame& frame)
        : QueueFrame(frame), _name(frame), _messageCount(frame.nextInt32()), _consumerCount(frame.nextInt32()) {}
    uint16_t methodID() const override { return 11; }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        _name.fill(buffer);
        buffer.add(_messageCount);
        buffer.add(_consumerCount);
    }
    bool process(ConnectionImpl* connection) override;

    // Refers to the string inside this frame, so a caller that needs the name after the frame is
    // gone has to copy it.
    const std::string& name() const { return _name.value(); }
    // The count is read as signed and turned back here without loss: octets FF FF FF FF are held
    // as -1 and returned as 4294967295.
    uint32_t messageCount() const { return static_cast<uint32_t>(_messageCount); }
    uint32_t consumerCount() const { return static_cast<uint32_t>(_consumerCount); }

private:
    ShortString _name;
    int32_t _messageCount;
    int32_t _consumerCount;
};

// Queue.Bind (method 20, with a no-wait bit) and Queue.Unbind (method 50,
// without) share the rest of their layout.
template <uint16_t Method>
class QueueBindingFrame final : public QueueFrame {
    // Decides in one place whether the octet of bits exists, for the size, the decoding, fill()
    // and noWait() alike; these have to agree.
    static constexpr bool hasBits = Method == 20;

public:
    // The fixed part is two reserved octets and three length octets, plus one for the bits in
    // Queue.Bind. Binding "q1" to "ex" with key "k" gives 2 + 2 + 1 + 6 = 11 plus the arguments;
    // Queue.Unbind gives 10.
    QueueBindingFrame(uint16_t channel, std::string_view queue, std::string_view exchange,
                      std::string_view routingKey, bool noWait, const Table& arguments)
        : QueueFrame(channel, queue.size() + exchange.size() + routingKey.size() + arguments.size() + (hasBits ? 6 : 5)),
          _queue(queue), _exchange(exchange), _routingKey(routingKey), _bits(noWait), _arguments(arguments) {}
    // Only the chosen side of the conditional runs, so Queue.Unbind takes no octet for the bits.
    // Reading one there would swallow the first octet of the arguments table.
    explicit QueueBindingFrame(ReceivedFrame& frame)
        : QueueFrame(frame), _reserved(frame.nextInt16()), _queue(frame), _exchange(frame), _routingKey(frame),
          _bits(hasBits ? BooleanSet(frame) : BooleanSet()), _arguments(frame) {}
    uint16_t methodID() const override { return Method; }
    // False for Queue.Unbind even if the constructor was given true, since that flag is never
    // sent; the unbind therefore stays synchronous.
    bool noWait() const { return hasBits && _bits.get(0); }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        buffer.add(_reserved);
        _queue.fill(buffer);
        _exchange.fill(buffer);
        _routingKey.fill(buffer);
        if (hasBits) _bits.fill(buffer);
        _arguments.fill(buffer);
    }

private:
    int16_t _reserved = 0;
    ShortString _queue;
    ShortString _exchange;
    ShortString _routingKey;
    BooleanSet _bits;
    Table _arguments;
};

using QueueBindFrame = QueueBindingFrame<20>;
using QueueUnbindFrame = QueueBindingFrame<50>;

class QueuePurgeFrame final : public QueueFrame {
public:
    // As in the declaration, 4 covers the reserved octets, the name's length and the bits, so an
    // empty name gives a size of 4.
    QueuePurgeFrame(uint16_t channel, std::string_view name, bool noWait)
        : QueueFrame(channel, name.size() + 4), _name(name), _bits(noWait) {}
    explicit QueuePurgeFrame(ReceivedFrame& frame)
        : QueueFrame(frame), _reserved(frame.nextInt16()), _name(frame), _bits(frame) {}
    uint16_t methodID() const override { return 30; }
    bool noWait() const { return _bits.get(0); }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        buffer.add(_reserved);
        _name.fill(buffer);
        _bits.fill(buffer);
    }

private:
    int16_t _reserved = 0;
    ShortString _name;
    BooleanSet _bits;
};

class QueueDeleteFrame final : public QueueFrame {
public:
    // The three flags share one octet, so the fixed part is 4 here as well, as in a purge with its
    // single flag.
    QueueDeleteFrame(uint16_t channel, std::string_view name, bool ifUnused, bool ifEmpty, bool noWait)
        : QueueFrame(channel, name.size() + 4), _name(name), _bits(ifUnused, ifEmpty, noWait) {}
    explicit QueueDeleteFrame(ReceivedFrame& frame)
        : QueueFrame(frame), _reserved(frame.nextInt16()), _name(frame), _bits(frame) {}
    uint16_t methodID() const override { return 40; }
    // No-wait is the third flag, after ifUnused (0) and ifEmpty (1).
    bool noWait() const { return _bits.get(2); }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        buffer.add(_reserved);
        _name.fill(buffer);
        _bits.fill(buffer);
    }

private:
    int16_t _reserved = 0;
    ShortString _name;
    BooleanSet _bits;
};

// Queue.PurgeOk (31) and Queue.DeleteOk (41): a message count.
template <uint16_t Method>
class QueueCountFrame final : public QueueFrame {
public:
    explicit QueueCountFrame(ReceivedFrame& frame) : QueueFrame(frame), _messageCount(frame.nextInt32()) {}
    uint16_t methodID() const override { return Method; }
    void fill(OutBuffer& buffer) const override
    {
        QueueFrame::fill(buffer);
        buffer.add(_messageCount);
    }
    bool process(ConnectionImpl* connection) override;
    // Undoes the signed reading, as in QueueDeclareOKFrame.
    uint32_t messageCount() const { return static_cast<uint32_t>(_messageCount); }

private:
    int32_t _messageCount;
};

// The body of process() is in the .cpp file, which instantiates the template for these two numbers
// only; using it with another method number would fail to link.
extern template class QueueCountFrame<31>;
extern template class QueueCountFrame<41>;
using QueuePurgeOKFrame = QueueCountFrame<31>;
using QueueDeleteOKFrame = QueueCountFrame<41>;

} // namespace AMQP
