#pragma once

#include "amqp/channelimpl.h"
#include "amqp/deferred.h"
#include "amqp/deferredcancel.h"
#include "amqp/deferredconfirm.h"
#include "amqp/deferredconsumer.h"
#include "amqp/deferredget.h"
#include "amqp/deferredrecall.h"

#include <memory>

// The public face of a channel: opens it on construction and closes it on
// destruction. Every operation forwards to the AMQP::ChannelImpl; see there.
// The implementation lives on in the connection's table after the facade is
// gone, until the close completes or the channel fails, so results already
// issued are still settled. Not copyable.
//
// Results: each operation returns a reference to its result, valid while
// the result is pending and in any case until the calling code has returned
// (the full rule is in deferred.h): chain the callbacks on the call, never
// keep the reference. On a closing channel operations write nothing and
// return a pending result that the close settles with an error; publish(),
// ack() and reject() return false there.

namespace AMQP {

class Connection;
class TcpConnection;

class Channel {
public:
    // Raises std::runtime_error "failed to open channel: connection is not
    // active" or "failed to open channel: max number of channels has been reached".
    explicit Channel(Connection* connection);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    virtual ~Channel();

    void onReady(std::function<void()> callback) { _implementation->onReady(std::move(callback)); }
    void onError(std::function<void(const char*)> callback) { _implementation->onError(std::move(callback)); }
    bool usable() const { return _implementation->usable(); }
    bool waiting() const { return _implementation->waiting(); }
    uint16_t id() const { return _implementation->id(); }

    Deferred& pause() { return _implementation->pause(); }
    Deferred& resume() { return _implementation->resume(); }
    Deferred& startTransaction() { return _implementation->startTransaction(); }
    Deferred& commitTransaction() { return _implementation->commitTransaction(); }
    Deferred& rollbackTransaction() { return _implementation->rollbackTransaction(); }
    Deferred& declareExchange(std::string_view name, ExchangeType type, int flags, const Table& arguments)
    {
        return _implementation->declareExchange(name, type, flags, arguments);
    }
    Deferred& removeExchange(std::string_view name, int flags) { return _implementation->removeExchange(name, flags); }
    Deferred& bindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                           const Table& arguments)
    {
        return _implementation->bindExchange(source, target, routingKey, arguments);
    }
    Deferred& unbindExchange(std::string_view source, std::string_view target, std::string_view routingKey,
                             const Table& arguments)
    {
        return _implementation->unbindExchange(source, target, routingKey, arguments);
    }
    DeferredQueue& declareQueue(std::string_view name, int flags, const Table& arguments)
    {
        return _implementation->declareQueue(name, flags, arguments);
    }
    Deferred& bindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                        const Table& arguments)
    {
        return _implementation->bindQueue(exchange, queue, routingKey, arguments);
    }
    Deferred& unbindQueue(std::string_view exchange, std::string_view queue, std::string_view routingKey,
                          const Table& arguments)
    {
        return _implementation->unbindQueue(exchange, queue, routingKey, arguments);
    }
    DeferredDelete& purgeQueue(std::string_view name) { return _implementation->purgeQueue(name); }
    DeferredDelete& removeQueue(std::string_view name, int flags) { return _implementation->removeQueue(name, flags); }
    Deferred& setQos(uint16_t prefetchCount, bool global = false)
    {
        return _implementation->setQos(prefetchCount, global);
    }
    DeferredConsumer& consume(std::string_view queue, std::string_view tag, int flags, const Table& arguments)
    {
        return _implementation->consume(queue, tag, flags, arguments);
    }
    // With AMQP::nowait the broker sends no answer: the consumer leaves the
    // channel's table at once (what still comes for it goes back to the
    // queue) and the result is settled at once.
    DeferredCancel& cancel(std::string_view tag, int flags = 0) { return _implementation->cancel(tag, flags); }
    DeferredGet& get(std::string_view queue, int flags) { return _implementation->get(queue, flags); }
    Deferred& recover(int flags) { return _implementation->recover(flags); }
    DeferredConfirm& confirmSelect() { return _implementation->confirmSelect(); }
    Deferred& close() { return _implementation->close(); }
    DeferredRecall& recall() { return _implementation->recall(); }
    bool publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope, int flags = 0)
    {
        return _implementation->publish(exchange, routingKey, envelope, flags);
    }
    bool ack(uint64_t deliveryTag, int flags = 0) { return _implementation->ack(deliveryTag, flags); }
    bool reject(uint64_t deliveryTag, int flags = 0) { return _implementation->reject(deliveryTag, flags); }

    // The shared implementation (the publisher-confirm wrapper shares it).
    const std::shared_ptr<ChannelImpl>& implementation() const { return _implementation; }

private:
    std::shared_ptr<ChannelImpl> _implementation;
};

} // namespace AMQP
