/*
 * Encodes and decodes the exchange requests and their confirmations. A request is built either
 * from arguments, for sending, or from a ReceivedFrame, whose cursor is read field by field;
 * fill() writes the same fields in the same order. The payload size is fixed in the constructor,
 * before anything is written, so constructor and fill() must agree to the byte. The requests do
 * not override process(), so processing one raises ProtocolException, while the confirmations
 * settle a result.
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <string_view>

// The exchange-class methods (class 40), with the exchange-to-exchange
// binding extension (Unbind-Ok is method 51).

namespace AMQP {

// Exchange.DeclareOk, DeleteOk, BindOk and UnbindOk carry nothing and settle
// the oldest result of their channel.
#define AMQP_EXCHANGE_OK_FRAME(Name, Method)                                                     \
    class Name final : public ExchangeFrame {                                                    \
    public:                                                                                      \
        explicit Name(ReceivedFrame& frame) : ExchangeFrame(frame) {}                            \
        uint16_t methodID() const override { return Method; }                                    \
        bool process(ConnectionImpl* connection) override;                                       \
    };

// The first three ids are the request's id plus one; Unbind, 40, breaks that pattern.
AMQP_EXCHANGE_OK_FRAME(ExchangeDeclareOKFrame, 11)
AMQP_EXCHANGE_OK_FRAME(ExchangeDeleteOKFrame, 21)
AMQP_EXCHANGE_OK_FRAME(ExchangeBindOKFrame, 31)
AMQP_EXCHANGE_OK_FRAME(ExchangeUnbindOKFrame, 51)
#undef AMQP_EXCHANGE_OK_FRAME

class ExchangeDeclareFrame final : public ExchangeFrame {
public:
    // The 5 covers the reserved short (2), one length octet for each string (2) and the flag octet
    // (1); arguments.size() already includes the table's 4-byte length. For "logs", "fanout" and
    // an empty table that is 4 + 6 + 4 + 5 = 19, and MethodFrame adds 4 for the ids, giving a
    // payload of 23.
    ExchangeDeclareFrame(uint16_t channel, std::string_view name, std::string_view type, bool passive, bool durable,
                         bool autodelete, bool internal, bool nowait, const Table& arguments)
        : ExchangeFrame(channel, name.size() + type.size() + arguments.size() + 5), _name(name), _type(type),
          _bits(passive, durable, autodelete, internal, nowait), _arguments(arguments) {}
    explicit ExchangeDeclareFrame(ReceivedFrame& frame)
        : ExchangeFrame(frame), _reserved(frame.nextUint16()), _name(frame), _type(frame), _bits(frame),
          _arguments(frame) {}
    uint16_t methodID() const override { return 10; }
    // Bit index follows the argument order given to _bits, so nowait, the fifth flag, is bit 4.
    bool noWait() const { return _bits.get(4); }
    // With nowait set no confirmation follows, so the channel must not wait for one.
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        // The base writes the frame header and both method ids, so it has to come first.
        ExchangeFrame::fill(buffer);
        buffer.add(_reserved);
        _name.fill(buffer);
        _type.fill(buffer);
        _bits.fill(buffer);
        _arguments.fill(buffer);
    }

private:
    // Members are initialised in declaration order, which makes this the order in which the
    // decoding constructor reads the wire. Reordering them would garble received frames.
    uint16_t _reserved = 0;
    ShortString _name;
    ShortString _type;
    BooleanSet _bits;
    Table _arguments;
};

class ExchangeDeleteFrame final : public ExchangeFrame {
public:
    // Here 4 is the reserved short, the name's length octet and the flag octet: "logs" gives 8
    // bytes of arguments.
    ExchangeDeleteFrame(uint16_t channel, std::string_view name, bool ifUnused, bool noWait)
        : ExchangeFrame(channel, name.size() + 4), _name(name), _bits(ifUnused, noWait) {}
    explicit ExchangeDeleteFrame(ReceivedFrame& frame)
        : ExchangeFrame(frame), _reserved(frame.nextUint16()), _name(frame), _bits(frame) {}
    uint16_t methodID() const override { return 20; }
    // Bit 0 is ifUnused.
    bool noWait() const { return _bits.get(1); }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        ExchangeFrame::fill(buffer);
        buffer.add(_reserved);
        _name.fill(buffer);
        _bits.fill(buffer);
    }

private:
    uint16_t _reserved = 0;
    ShortString _name;
    BooleanSet _bits;
};

// Exchange.Bind (method 30) and Exchange.Unbind (method 40) share their layout.
template <uint16_t Method>
class ExchangeBindingFrame final : public ExchangeFrame {
public:
    // The 6 is the reserved short, three string length octets and the flag octet. Destination
    // comes before source, here and on the wire.
    ExchangeBindingFrame(uint16_t channel, std::string_view destination, std::string_view source,
                         std::string_view routingKey, bool noWait, const Table& arguments)
        : ExchangeFrame(channel, destination.size() + source.size() + routingKey.size() + arguments.size() + 6),
          _destination(destination), _source(source), _routingKey(routingKey), _bits(noWait), _arguments(arguments) {}
    explicit ExchangeBindingFrame(ReceivedFrame& frame)
        : ExchangeFrame(frame), _reserved(frame.nextUint16()), _destination(frame), _source(frame),
          _routingKey(frame), _bits(frame), _arguments(frame) {}
    uint16_t methodID() const override { return Method; }
    bool noWait() const { return _bits.get(0); }
    bool synchronous() const override { return !noWait(); }
    void fill(OutBuffer& buffer) const override
    {
        ExchangeFrame::fill(buffer);
        buffer.add(_reserved);
        _destination.fill(buffer);
        _source.fill(buffer);
        _routingKey.fill(buffer);
        _bits.fill(buffer);
        _arguments.fill(buffer);
    }

private:
    // Declaration order is decoding order here too.
    uint16_t _reserved = 0;
    ShortString _destination;
    ShortString _source;
    ShortString _routingKey;
    BooleanSet _bits;
    Table _arguments;
};

using ExchangeBindFrame = ExchangeBindingFrame<30>;
using ExchangeUnbindFrame = ExchangeBindingFrame<40>;

} // namespace AMQP
