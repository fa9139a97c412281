#pragma once

#include <cstdint>

// The frame class tree of the AMQP client library.
//
// Every frame writes itself with fill() (the writer appends the end octet
// 0xCE when needsSeparator() is true) and, for what the broker sends,
// processes itself with process(). Frames live on the stack for one send or
// one dispatch and are never shared.
//
// Wire layout of an ExtFrame: type octet, channel (16 bits), payload size
// (32 bits), payload, end octet 0xCE. A MethodFrame's payload starts with its
// class id and method id (16 bits each).
//
// Thread safety: frames are built and processed on the connection's thread.

namespace AMQP {

class ConnectionImpl;
class OutBuffer;
class ReceivedFrame;

class Frame {
public:
    virtual ~Frame() = default;

    // Bytes on the wire, end octet included.
    virtual uint64_t totalSize() const = 0;
    // Writes the frame, end octet excluded.
    virtual void fill(OutBuffer& buffer) const = 0;
    // Written at once during the handshake and after a close request.
    virtual bool partOfHandshake() const { return false; }
    // Accepted after a close request.
    virtual bool partOfShutdown() const { return false; }
    virtual bool needsSeparator() const { return true; }
    // Sending it makes the channel wait for a reply.
    virtual bool synchronous() const { return false; }
    // Handles a received frame. Returns false when it found no receiver.
    // Raises ProtocolException "unimplemented frame" here.
    virtual bool process(ConnectionImpl* connection);
};

class ExtFrame : public Frame {
public:
    static constexpr uint32_t headerSize = 7;
    static constexpr uint32_t trailerSize = 1;

    uint16_t channel() const { return _channel; }
    uint32_t payloadSize() const { return _size; }

    uint64_t totalSize() const override { return uint64_t(_size) + headerSize + trailerSize; }
    void fill(OutBuffer& buffer) const override;
    // Raises ProtocolException "unimplemented frame type " + type.
    bool process(ConnectionImpl* connection) override;

    // The frame-type octet.
    virtual uint8_t type() const = 0;

protected:
    // For sending. Raises AMQP::Exception when the payload exceeds 32 bits.
    ExtFrame(uint16_t channel, uint64_t size);
    // For a received frame: its channel and payload size.
    explicit ExtFrame(const ReceivedFrame& frame);

private:
    uint16_t _channel;
    uint32_t _size;
};

class MethodFrame : public ExtFrame {
public:
    uint8_t type() const override { return 1; }
    bool synchronous() const override { return true; }
    void fill(OutBuffer& buffer) const override;
    // Raises ProtocolException "unimplemented frame type 1 class C method M".
    bool process(ConnectionImpl* connection) override;

    virtual uint16_t classID() const = 0;
    virtual uint16_t methodID() const = 0;

protected:
    // For sending; `size` is the size of the arguments.
    MethodFrame(uint16_t channel, uint64_t size) : ExtFrame(channel, size + 4) {}
    explicit MethodFrame(const ReceivedFrame& frame) : ExtFrame(frame) {}
};

#define AMQP_CLASS_FRAME(Name, Id)                                                  \
    class Name : public MethodFrame {                                               \
    public:                                                                         \
        uint16_t classID() const override { return Id; }                            \
                                                                                    \
    protected:                                                                      \
        Name(uint16_t channel, uint64_t size) : MethodFrame(channel, size) {}       \
        explicit Name(const ReceivedFrame& frame) : MethodFrame(frame) {}           \
    };

AMQP_CLASS_FRAME(ConnectionFrame, 10)
AMQP_CLASS_FRAME(ChannelFrame, 20)
AMQP_CLASS_FRAME(ExchangeFrame, 40)
AMQP_CLASS_FRAME(QueueFrame, 50)
AMQP_CLASS_FRAME(BasicFrame, 60)
AMQP_CLASS_FRAME(ConfirmFrame, 85)
AMQP_CLASS_FRAME(TransactionFrame, 90)

#undef AMQP_CLASS_FRAME

} // namespace AMQP
