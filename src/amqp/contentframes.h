#pragma once

#include "amqp/envelope.h"
#include "amqp/frame.h"
#include "amqp/metadata.h"

#include <cstdint>
#include <string>
#include <utility>

// The frames that are not methods: content header (type 2), content body
// (type 3), heartbeat (type 8) and the protocol header that opens a
// connection (eight bytes, no frame structure).

namespace AMQP {

class HeaderFrame : public ExtFrame {
public:
    uint8_t type() const override { return 2; }
    void fill(OutBuffer& buffer) const override;
    virtual uint16_t classID() const = 0;

protected:
    HeaderFrame(uint16_t channel, uint64_t size) : ExtFrame(channel, size + 2) {}
    explicit HeaderFrame(const ReceivedFrame& frame) : ExtFrame(frame) {}
};

// The content header of a basic-class message: weight, body size and the
// message properties. When built for sending it refers to the caller's
// properties, which must outlive the frame (it lives for one send).
//
// A received header decodes its properties into the frame once; the
// receiver takes them over from there (takeMetaData()).
//
// A received header whose fields cannot be read (a byte count past the
// frame, properties cut short) is not a connection error: the frame is
// built all the same, unreadable() tells why, its properties are empty and
// the receiver gives up that one message (see DeferredReceiver).
class BasicHeaderFrame final : public HeaderFrame {
public:
    BasicHeaderFrame(uint16_t channel, const MetaData& metaData, uint64_t bodySize);
    BasicHeaderFrame(uint16_t channel, const Envelope& envelope)
        : BasicHeaderFrame(channel, envelope, envelope.bodySize()) {}
    // Decodes weight, body size and properties (the class id was read by the
    // dispatcher); what cannot be read makes the frame unreadable().
    explicit BasicHeaderFrame(ReceivedFrame& frame);

    uint16_t classID() const override { return 60; }
    void fill(OutBuffer& buffer) const override;
    bool process(ConnectionImpl* connection) override;

    uint64_t bodySize() const { return _bodySize; }
    const MetaData& metaData() const { return *_metaData; }
    // Hands the received properties over without copying them; metaData()
    // is not read afterwards. REQUIRES: a received frame.
    MetaData takeMetaData() { return std::move(_received); }
    // Why a received header could not be read, or null when it could.
    const char* unreadable() const { return _problem.empty() ? nullptr : _problem.c_str(); }

private:
    uint16_t _weight = 0;
    uint64_t _bodySize = 0;
    std::string _problem;
    MetaData _received;
    const MetaData* _metaData;
};

// One piece of message content. The payload is not owned: the sender's body
// or, on receipt, the receive buffer.
class BodyFrame final : public ExtFrame {
public:
    BodyFrame(uint16_t channel, const char* payload, uint32_t size) : ExtFrame(channel, size), _payload(payload) {}
    explicit BodyFrame(ReceivedFrame& frame);

    uint8_t type() const override { return 3; }
    void fill(OutBuffer& buffer) const override;
    bool process(ConnectionImpl* connection) override;

    const char* payload() const { return _payload; }

private:
    const char* _payload;
};

class HeartbeatFrame final : public ExtFrame {
public:
    HeartbeatFrame() : ExtFrame(0, 0) {}
    explicit HeartbeatFrame(const ReceivedFrame& frame) : ExtFrame(frame) {}

    uint8_t type() const override { return 8; }
    bool process(ConnectionImpl* connection) override;
};

class ProtocolHeaderFrame final : public Frame {
public:
    ProtocolHeaderFrame(uint8_t major = 0, uint8_t minor = 9, uint8_t revision = 1)
        : _major(major), _minor(minor), _revision(revision) {}

    uint64_t totalSize() const override { return 8; }
    void fill(OutBuffer& buffer) const override;
    bool partOfHandshake() const override { return true; }
    bool needsSeparator() const override { return false; }

private:
    const char* _protocol = "AMQP";
    uint8_t _major, _minor, _revision;
};

} // namespace AMQP
