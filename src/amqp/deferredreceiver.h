#pragma once

#include "amqp/deferred.h"
#include "amqp/message.h"
#include "amqp/stackptr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A result object that assembles incoming messages: a method frame begins a
// message, one content header announces its size and properties, and body
// frames bring its bytes until the announced size is reached.
//
// A body size above Message::maxBodySize, a body frame that brings more
// than the bytes still expected, or a second content header for the same
// message is a protocol error (the connection fails) rather than an
// unbounded allocation, a message that never completes, or a body copied
// past the block the first header sized.
//
// A content header whose properties cannot be read costs only its message:
// the receiver gives it up (unreadable()) and stops receiving, so that its
// body frames find no receiver and are dropped, and the next message is
// received as usual. A receiver of deliveries rejects it without requeue
// and tells onUnreadable().
//
// The message under assembly lives inside the receiver; it is built only when
// a callback wants the whole message. Ownership as AMQP::Deferred; the
// channel pointer is not owned.

namespace AMQP {

class BasicHeaderFrame;
class BodyFrame;
class ChannelImpl;
class MetaData;

class DeferredReceiver : public Deferred {
public:
    using BeginCallback = std::function<void(const std::string& exchange, const std::string& routingKey)>;
    using SizeCallback = std::function<void(uint64_t size)>;
    // The message's properties: a callback may take them over (move from
    // them) when the receiver builds no whole message (no onReceived()),
    // and must leave them alone otherwise.
    using HeadersCallback = std::function<void(MetaData& metaData)>;
    using DataCallback = std::function<void(const char* data, uint64_t size)>;

    ~DeferredReceiver() override = default;

    // Begins a message from the exchange and routing key of its method frame.
    virtual void initialize(const std::string& exchange, const std::string& routingKey);

    // The content header and body frames of the message under assembly.
    // Raise ProtocolException for an oversized body or body frame, and for a
    // second content header of one message.
    void process(BasicHeaderFrame& frame);
    void process(BodyFrame& frame);

    DeferredReceiver& onBegin(BeginCallback callback)
    {
        _beginCallback = std::move(callback);
        return *this;
    }
    DeferredReceiver& onSize(SizeCallback callback)
    {
        _sizeCallback = std::move(callback);
        return *this;
    }
    DeferredReceiver& onHeaders(HeadersCallback callback)
    {
        _headersCallback = std::move(callback);
        return *this;
    }
    DeferredReceiver& onData(DataCallback callback)
    {
        _dataCallback = std::move(callback);
        return *this;
    }

protected:
    DeferredReceiver(bool failed, ChannelImpl* channel) : Deferred(failed), _channel(channel) {}

    // A shared reference to this object, held while a frame is processed.
    virtual std::shared_ptr<DeferredReceiver> lock() = 0;
    // The whole body has arrived.
    virtual void complete() = 0;
    // The message's content header could not be read, for `reason`: the
    // message is given up and the channel's receiver uninstalled.
    virtual void unreadable(const char* reason);

    uint64_t _bodySize = 0;
    // A message has begun and its content header has not arrived yet.
    bool _headerExpected = false;
    ChannelImpl* _channel;
    BeginCallback _beginCallback;
    SizeCallback _sizeCallback;
    HeadersCallback _headersCallback;
    DataCallback _dataCallback;
    stack_ptr<Message> _message;
};

// Redeclares the receiver setters so that chains keep the derived type.
#define AMQP_RECEIVER_SETTERS(Type)                                              \
    AMQP_DEFERRED_SETTERS(Type)                                                  \
    Type& onBegin(BeginCallback callback)                                        \
    {                                                                            \
        DeferredReceiver::onBegin(std::move(callback));                          \
        return *this;                                                            \
    }                                                                            \
    Type& onSize(SizeCallback callback)                                          \
    {                                                                            \
        DeferredReceiver::onSize(std::move(callback));                           \
        return *this;                                                            \
    }                                                                            \
    Type& onHeaders(HeadersCallback callback)                                    \
    {                                                                            \
        DeferredReceiver::onHeaders(std::move(callback));                        \
        return *this;                                                            \
    }                                                                            \
    Type& onData(DataCallback callback)                                          \
    {                                                                            \
        DeferredReceiver::onData(std::move(callback));                           \
        return *this;                                                            \
    }

// A receiver of delivered messages (consumers and Basic.Get) that knows the
// delivery tag and the redelivered flag.
class DeferredExtReceiver : public DeferredReceiver {
public:
    using MessageCallback = std::function<void(const Message& message, uint64_t deliveryTag, bool redelivered)>;
    using DeliveredCallback = std::function<void(uint64_t deliveryTag, bool redelivered)>;
    // A delivery begins: its tag and whether the broker handed it out
    // before (so the receiver can tell before its content header arrives).
    using DeliveryCallback = std::function<void(uint64_t deliveryTag, bool redelivered)>;
    // A delivery whose properties could not be read, already rejected
    // without requeue (dead-lettered where its queue says so): its tag,
    // exchange, routing key and why. No other callback hears of it after
    // onBegin().
    using UnreadableCallback = std::function<void(uint64_t deliveryTag, const std::string& exchange,
                                                  const std::string& routingKey, const char* reason)>;

    DeferredExtReceiver& onReceived(MessageCallback callback)
    {
        _messageCallback = std::move(callback);
        return *this;
    }
    DeferredExtReceiver& onMessage(MessageCallback callback) { return onReceived(std::move(callback)); }
    DeferredExtReceiver& onDelivered(DeliveredCallback callback)
    {
        _deliveredCallback = std::move(callback);
        return *this;
    }
    // Runs as each delivery begins, before onBegin().
    DeferredExtReceiver& onDelivery(DeliveryCallback callback)
    {
        _deliveryCallback = std::move(callback);
        return *this;
    }
    DeferredExtReceiver& onUnreadable(UnreadableCallback callback)
    {
        _unreadableCallback = std::move(callback);
        return *this;
    }

    void initialize(const std::string& exchange, const std::string& routingKey) override;

protected:
    DeferredExtReceiver(bool failed, ChannelImpl* channel) : DeferredReceiver(failed, channel) {}
    void complete() override;
    void unreadable(const char* reason) override;

    uint64_t _deliveryTag = 0;
    bool _redelivered = false;
    // Of the delivery under assembly, for onUnreadable().
    std::string _exchange;
    std::string _routingKey;
    MessageCallback _messageCallback;
    DeliveredCallback _deliveredCallback;
    DeliveryCallback _deliveryCallback;
    UnreadableCallback _unreadableCallback;
};

#define AMQP_EXT_RECEIVER_SETTERS(Type)                                          \
    AMQP_RECEIVER_SETTERS(Type)                                                  \
    Type& onReceived(MessageCallback callback)                                   \
    {                                                                            \
        DeferredExtReceiver::onReceived(std::move(callback));                    \
        return *this;                                                            \
    }                                                                            \
    Type& onMessage(MessageCallback callback)                                    \
    {                                                                            \
        DeferredExtReceiver::onReceived(std::move(callback));                    \
        return *this;                                                            \
    }                                                                            \
    Type& onDelivered(DeliveredCallback callback)                                \
    {                                                                            \
        DeferredExtReceiver::onDelivered(std::move(callback));                   \
        return *this;                                                            \
    }                                                                            \
    Type& onDelivery(DeliveryCallback callback)                                  \
    {                                                                            \
        DeferredExtReceiver::onDelivery(std::move(callback));                    \
        return *this;                                                            \
    }                                                                            \
    Type& onUnreadable(UnreadableCallback callback)                              \
    {                                                                            \
        DeferredExtReceiver::onUnreadable(std::move(callback));                  \
        return *this;                                                            \
    }

} // namespace AMQP
