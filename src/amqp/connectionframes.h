/*
 * Turns the arguments of the broker's and client's connection negotiation, close and block notices
 * into typed objects and back. A decoding constructor runs the ConnectionFrame one first, then
 * takes the arguments off the ReceivedFrame in wire order. A sending constructor passes the
 * payload size to the base up front, and fill() must write exactly that many argument bytes,
 * because ConnectionImpl::send() compares totalSize() with the frame limit before anything is
 * written. partOfHandshake() and partOfShutdown() decide whether send() passes a frame on in a
 * state where others are queued or refused.
 */
#pragma once

#include "amqp/booleanset.h"
#include "amqp/frame.h"
#include "amqp/outbuffer.h"
#include "amqp/receivedframe.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"

#include <string_view>

// The connection-class methods (class 10), with the broker's extension
// methods Connection.Blocked (60) and Connection.Unblocked (61). Methods the
// client sends have a sending constructor; every one can be decoded.

namespace AMQP {

class ConnectionStartFrame final : public ConnectionFrame {
public:
    // Members are initialized in declaration order, whatever the order of this list, and each
    // initializer moves the read position on. The private fields must therefore stay declared in
    // wire order, here and in every class below that decodes more than one argument.
    explicit ConnectionStartFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _major(frame.nextUint8()), _minor(frame.nextUint8()), _properties(frame),
          _mechanisms(frame), _locales(frame) {}
    uint16_t methodID() const override { return 10; }
    bool process(ConnectionImpl* connection) override;

    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }
    // This reference and the two strings below point into the frame and end with it, so copy what
    // has to last longer.
    const Table& properties() const { return _properties; }
    const std::string& mechanisms() const { return _mechanisms.value(); }
    const std::string& locales() const { return _locales.value(); }

private:
    uint8_t _major;
    uint8_t _minor;
    Table _properties;
    LongString _mechanisms;
    LongString _locales;
};

class ConnectionStartOKFrame final : public ConnectionFrame {
public:
    // The 6 extra bytes are length prefixes: 1 for each of the two short strings and 4 for the
    // long string. The table has to count its own prefix in size().
    ConnectionStartOKFrame(uint16_t channel, const Table& properties, std::string_view mechanism,
                           std::string_view response, std::string_view locale)
        : ConnectionFrame(channel, properties.size() + mechanism.size() + response.size() + locale.size() + 6),
          _properties(properties), _mechanism(mechanism), _response(response), _locale(locale) {}
    explicit ConnectionStartOKFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _properties(frame), _mechanism(frame), _response(frame), _locale(frame) {}
    uint16_t methodID() const override { return 11; }
    // Without this, send() would hold the answer in the queue until setReady(), while the broker
    // waits for that answer before it goes on.
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer& buffer) const override
    {
        ConnectionFrame::fill(buffer);
        _properties.fill(buffer);
        _mechanism.fill(buffer);
        _response.fill(buffer);
        _locale.fill(buffer);
    }

private:
    Table _properties;
    ShortString _mechanism;
    LongString _response;
    ShortString _locale;
};

// There is no process() override, so a received challenge gets the inherited handling.
class ConnectionSecureFrame final : public ConnectionFrame {
public:
    explicit ConnectionSecureFrame(ReceivedFrame& frame) : ConnectionFrame(frame), _challenge(frame) {}
    uint16_t methodID() const override { return 20; }

private:
    LongString _challenge;
};

class ConnectionSecureOKFrame final : public ConnectionFrame {
public:
    explicit ConnectionSecureOKFrame(ReceivedFrame& frame) : ConnectionFrame(frame), _response(frame) {}
    uint16_t methodID() const override { return 21; }

private:
    LongString _response;
};

// Carries the broker's raw offer. ConnectionImpl::setCapacity() takes a frame size of 0 as no
// limit and uses 131072 instead, and raises ProtocolException for 1 to 4095.
class ConnectionTuneFrame final : public ConnectionFrame {
public:
    explicit ConnectionTuneFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _channelMax(frame.nextUint16()), _frameMax(frame.nextUint32()),
          _heartbeat(frame.nextUint16()) {}
    uint16_t methodID() const override { return 30; }
    bool process(ConnectionImpl* connection) override;

    uint16_t channelMax() const { return _channelMax; }
    uint32_t frameMax() const { return _frameMax; }
    uint16_t heartbeat() const { return _heartbeat; }

private:
    uint16_t _channelMax;
    uint32_t _frameMax;
    uint16_t _heartbeat;
};

class ConnectionTuneOKFrame final : public ConnectionFrame {
public:
    // The payload is fixed at 8 bytes: 2 for the channel limit, 4 for the frame size and 2 for the
    // heartbeat. The integer types of the fields set these widths, so changing one changes the
    // wire format.
    ConnectionTuneOKFrame(uint16_t channel, uint16_t channelMax, uint32_t frameMax, uint16_t heartbeat)
        : ConnectionFrame(channel, 8), _channelMax(channelMax), _frameMax(frameMax), _heartbeat(heartbeat) {}
    explicit ConnectionTuneOKFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _channelMax(frame.nextUint16()), _frameMax(frame.nextUint32()),
          _heartbeat(frame.nextUint16()) {}
    uint16_t methodID() const override { return 31; }
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer& buffer) const override
    {
        ConnectionFrame::fill(buffer);
        buffer.add(_channelMax);
        buffer.add(_frameMax);
        buffer.add(_heartbeat);
    }

private:
    uint16_t _channelMax;
    uint32_t _frameMax;
    uint16_t _heartbeat;
};

class ConnectionOpenFrame final : public ConnectionFrame {
public:
    // The 3 extra bytes are the length prefix of the vhost, the length prefix of the empty
    // reserved string and one octet of bits. A vhost of "/" gives a payload of 4.
    ConnectionOpenFrame(uint16_t channel, std::string_view vhost)
        : ConnectionFrame(channel, vhost.size() + 3), _vhost(vhost) {}
    explicit ConnectionOpenFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _vhost(frame), _reserved(frame), _bits(frame) {}
    uint16_t methodID() const override { return 40; }
    // Also gets the frame past send() when close() was called during the handshake: the handshake
    // still finishes, and setReady() then sends the close.
    bool partOfHandshake() const override { return true; }
    void fill(OutBuffer& buffer) const override
    {
        ConnectionFrame::fill(buffer);
        _vhost.fill(buffer);
        _reserved.fill(buffer);
        _bits.fill(buffer);
    }

private:
    ShortString _vhost;
    ShortString _reserved;
    BooleanSet _bits;
};

// The reserved string has no accessor; it is decoded so that the read position passes over it.
class ConnectionOpenOKFrame final : public ConnectionFrame {
public:
    explicit ConnectionOpenOKFrame(ReceivedFrame& frame) : ConnectionFrame(frame), _reserved(frame) {}
    uint16_t methodID() const override { return 41; }
    bool process(ConnectionImpl* connection) override;

private:
    ShortString _reserved;
};

class ConnectionCloseFrame final : public ConnectionFrame {
public:
    // The 7 extra bytes are the code (2), the length prefix of the text (1) and the failing class
    // and method (2 each). sendClose() passes code 0 and "shutdown", which gives 8 + 7 = 15, and
    // leaves class and method at 0.
    ConnectionCloseFrame(uint16_t channel, uint16_t code, std::string_view text, uint16_t failingClass = 0,
                         uint16_t failingMethod = 0)
        : ConnectionFrame(channel, text.size() + 7), _code(code), _text(text), _failingClass(failingClass),
          _failingMethod(failingMethod) {}
    explicit ConnectionCloseFrame(ReceivedFrame& frame)
        : ConnectionFrame(frame), _code(frame.nextUint16()), _text(frame), _failingClass(frame.nextUint16()),
          _failingMethod(frame.nextUint16()) {}
    uint16_t methodID() const override { return 50; }
    // Lets the close through send() after _closeRequested is set, when ordinary frames are
    // refused. On a connected connection it still waits behind frames already in the queue, so it
    // does not overtake them.
    bool partOfShutdown() const override { return true; }
    void fill(OutBuffer& buffer) const override
    {
        ConnectionFrame::fill(buffer);
        buffer.add(_code);
        _text.fill(buffer);
        buffer.add(_failingClass);
        buffer.add(_failingMethod);
    }
    bool process(ConnectionImpl* connection) override;

    uint16_t code() const { return _code; }
    const std::string& text() const { return _text.value(); }

private:
    uint16_t _code;
    ShortString _text;
    uint16_t _failingClass;
    uint16_t _failingMethod;
};

// Also answers the broker's Connection.Close, during the handshake too, so it
// counts as part of the shutdown.
class ConnectionCloseOKFrame final : public ConnectionFrame {
public:
    // The method has no arguments, hence size 0 and no fill() override.
    explicit ConnectionCloseOKFrame(uint16_t channel) : ConnectionFrame(channel, 0) {}
    explicit ConnectionCloseOKFrame(ReceivedFrame& frame) : ConnectionFrame(frame) {}
    uint16_t methodID() const override { return 51; }
    bool partOfShutdown() const override { return true; }
    bool process(ConnectionImpl* connection) override;
};

// Can only be decoded, as can the unblock frame below: the broker sends both and the client has
// nothing to answer.
class ConnectionBlockFrame final : public ConnectionFrame {
public:
    explicit ConnectionBlockFrame(ReceivedFrame& frame) : ConnectionFrame(frame), _reason(frame) {}
    uint16_t methodID() const override { return 60; }
    bool process(ConnectionImpl* connection) override;
    const std::string& reason() const { return _reason.value(); }

private:
    ShortString _reason;
};

class ConnectionUnblockFrame final : public ConnectionFrame {
public:
    explicit ConnectionUnblockFrame(ReceivedFrame& frame) : ConnectionFrame(frame) {}
    uint16_t methodID() const override { return 61; }
    bool process(ConnectionImpl* connection) override;
};

} // namespace AMQP
