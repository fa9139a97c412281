/*
 * Encodes and decodes the AMQP methods that open, pause, resume and close a channel. Constructors
 * for sending give ChannelFrame the octet count of the fields that fill() writes; those taking a
 * ReceivedFrame read the fields in member declaration order, which therefore has to match the
 * wire. When such a frame arrives, process() looks up the channel by its number and reports the
 * event to it, or sends the answer over the connection.
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"

#include <string_view>

// The channel-class methods (class 20).

namespace AMQP {

class ChannelOpenFrame final : public ChannelFrame {
public:
    // The one octet is the length of the empty short string in _reserved.
    explicit ChannelOpenFrame(uint16_t channel) : ChannelFrame(channel, 1) {}
    explicit ChannelOpenFrame(ReceivedFrame& frame) : ChannelFrame(frame), _reserved(frame) {}
    uint16_t methodID() const override { return 10; }
    void fill(OutBuffer& buffer) const override
    {
        ChannelFrame::fill(buffer);
        _reserved.fill(buffer);
    }

private:
    ShortString _reserved;
};

// The reserved field here is a long string, with a 4-octet length, where ChannelOpenFrame has a
// short one with a 1-octet length. With the wrong type the decoder would misread the frame.
class ChannelOpenOKFrame final : public ChannelFrame {
public:
    explicit ChannelOpenOKFrame(ReceivedFrame& frame) : ChannelFrame(frame), _reserved(frame) {}
    uint16_t methodID() const override { return 11; }
    void fill(OutBuffer& buffer) const override
    {
        ChannelFrame::fill(buffer);
        _reserved.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;

private:
    LongString _reserved;
};

// Sent by pause() and resume(); when the broker sends it, it is answered
// with Channel.FlowOk.
class ChannelFlowFrame final : public ChannelFrame {
public:
    ChannelFlowFrame(uint16_t channel, bool active) : ChannelFrame(channel, 1), _bits(active) {}
    explicit ChannelFlowFrame(ReceivedFrame& frame) : ChannelFrame(frame), _bits(frame) {}
    uint16_t methodID() const override { return 20; }
    void fill(OutBuffer& buffer) const override
    {
        ChannelFrame::fill(buffer);
        _bits.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;
    bool active() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

// A received one settles the oldest result of the channel, as it answers an earlier pause() or
// resume().
class ChannelFlowOKFrame final : public ChannelFrame {
public:
    ChannelFlowOKFrame(uint16_t channel, bool active) : ChannelFrame(channel, 1), _bits(active) {}
    explicit ChannelFlowOKFrame(ReceivedFrame& frame) : ChannelFrame(frame), _bits(frame) {}
    uint16_t methodID() const override { return 21; }
    // The answer to the broker's Channel.Flow expects no reply.
    bool synchronous() const override { return false; }
    void fill(OutBuffer& buffer) const override
    {
        ChannelFrame::fill(buffer);
        _bits.fill(buffer);
    }
    bool process(ConnectionImpl* connection) override;
    bool active() const { return _bits.get(0); }

private:
    BooleanSet _bits;
};

class ChannelCloseFrame final : public ChannelFrame {
public:
    // The fixed 7 octets are 2 for the code, 1 for the text length and 2 each for the failing
    // class and method. ChannelImpl::close() uses all the defaults and so sends exactly 7; text
    // "bye" would give 10.
    ChannelCloseFrame(uint16_t channel, uint16_t code = 0, std::string_view text = {}, uint16_t failingClass = 0,
                      uint16_t failingMethod = 0)
        : ChannelFrame(channel, text.size() + 7), _code(code), _text(text), _failingClass(failingClass),
          _failingMethod(failingMethod) {}
    explicit ChannelCloseFrame(ReceivedFrame& frame)
        : ChannelFrame(frame), _code(frame.nextInt16()), _text(frame), _failingClass(frame.nextInt16()),
          _failingMethod(frame.nextInt16()) {}
    uint16_t methodID() const override { return 40; }
    void fill(OutBuffer& buffer) const override
    {
        ChannelFrame::fill(buffer);
        buffer.add(_code);
        _text.fill(buffer);
        buffer.add(_failingClass);
        buffer.add(_failingMethod);
    }
    bool process(ConnectionImpl* connection) override;

    int16_t code() const { return _code; }
    const std::string& text() const { return _text.value(); }

private:
    int16_t _code;
    ShortString _text;
    int16_t _failingClass;
    int16_t _failingMethod;
};

class ChannelCloseOKFrame final : public ChannelFrame {
public:
    // There are no fields after the method number, so the size is 0 and fill() needs no override.
    explicit ChannelCloseOKFrame(uint16_t channel) : ChannelFrame(channel, 0) {}
    explicit ChannelCloseOKFrame(ReceivedFrame& frame) : ChannelFrame(frame) {}
    uint16_t methodID() const override { return 41; }
    bool process(ConnectionImpl* connection) override;
};

} // namespace AMQP
