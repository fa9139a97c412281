#include "rabbit/consumer.h"

#include "amqp/deferred.h"
#include "amqp/flags.h"
#include "amqp/message.h"

#include <stdexcept>

namespace Quillmere::Rabbit {

namespace {

// The channel's number of unacknowledged deliveries travels in 16 bits; a
// larger count would silently become another one.
uint16_t prefetchCount(unsigned long count)
{
    if (count > Consumer::maxPrefetch) {
        throw std::runtime_error(std::string("prefetch count ")
                                     .append(std::to_string(count))
                                     .append(" is above the largest possible value 65535"));
    }
    return static_cast<uint16_t>(count);
}

} // namespace

Consumer::Consumer(AMQP::TcpConnection* connection, Handler* handler)
    : _channel(connection), _handler(handler), _self(std::make_shared<Consumer*>(this))
{
    std::shared_ptr<Consumer*> self = _self;
    _channel.onError([self](char const* message) {
        if (Consumer* consumer = *self) consumer->_handler->onError(consumer, message);
    });
}

Consumer::Consumer(AMQP::TcpConnection* connection, unsigned long qos, Handler* handler)
    : Consumer(connection, handler)
{
    this->qos(qos);
}

Consumer::Consumer(AMQP::TcpConnection* connection, Endpoint const& source, unsigned long qos, Handler* handler,
                   bool idle)
    : Consumer(connection, qos, handler)
{
    if (idle) _state = Consumer::idle;
    consume(source);
}

Consumer::Consumer(AMQP::TcpConnection* connection, Endpoint const& source, Handler* handler, bool idle)
    : Consumer(connection, handler)
{
    if (idle) _state = Consumer::idle;
    consume(source);
}

Consumer::Consumer(AMQP::TcpConnection* connection, std::string_view const& queue, unsigned long qos,
                   Handler* handler, bool idle)
    : Consumer(connection, qos, handler)
{
    if (idle) _state = Consumer::idle;
    consume(queue);
}

Consumer::Consumer(AMQP::TcpConnection* connection, std::string_view const& queue, Handler* handler, bool idle)
    : Consumer(connection, handler)
{
    if (idle) _state = Consumer::idle;
    consume(queue);
}

Consumer::~Consumer()
{
    // Replies to requests already sent may still arrive on the closing channel.
    *_self = nullptr;
}

void Consumer::qos(unsigned long count)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    uint16_t const prefetch = prefetchCount(count);
    _channel.setQos(prefetch, false);
    _prefetch = _wanted = prefetch;
}

bool Consumer::prefetch(unsigned long count)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    uint16_t const wanted = prefetchCount(count);
    if (_state == stopping || _state == idle) return false;
    if (wanted == _wanted) return false;
    _wanted = wanted;
    if (_swapping) return true;
    // No subscription confirmed yet: the next one sent takes the count; one
    // on its way is replaced once confirmed (onStarted).
    if (_tag.empty() || _cancelling) return true;
    swap();
    return true;
}

void Consumer::swap()
{
    if (_wanted == _prefetch || _state == stopping || _state == idle) return;
    _prefetch = _wanted;
    _swapping = true;
    _channel.setQos(_prefetch, false);
    std::shared_ptr<Consumer*> self = _self;
    send([self](std::string const& tag) {
        if (Consumer* consumer = *self) consumer->onSwapped(tag);
    });
}

void Consumer::onSwapped(std::string const& tag)
{
    _swapping = false;
    // A stop came meanwhile and cancels the subscription in force: the new
    // one goes too.
    if (_cancelling) return retire(tag);
    std::string const old = _tag;
    _tag = tag;
    if (!old.empty()) retire(old);
    if (_state == stopping) return cancel();
    if (_wanted != _prefetch) swap();
}

void Consumer::retire(std::string const& tag)
{
    ++_retiring;
    std::shared_ptr<Consumer*> self = _self;
    _channel.cancel(tag).onSuccess([self](std::string const&) {
        Consumer* consumer = *self;
        if (consumer == nullptr) return;
        --consumer->_retiring;
        consumer->finish();
    });
}

void Consumer::consume(Endpoint const& source)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (source.namesQueue()) return consume(std::string_view(source.text()));
    _state = declaring;
    bool bind = source.hasExchange();
    std::shared_ptr<Consumer*> self = _self;
    _channel.declareQueue("", AMQP::exclusive | AMQP::autodelete, _arguments)
        .onSuccess([self, bind, exchange = std::string(source.exchange()),
                    key = std::string(source.routingKey())](std::string const& name, uint32_t, uint32_t) {
            Consumer* consumer = *self;
            if (consumer == nullptr) return;
            consumer->_queue = name;
            if (bind) consumer->_channel.bindQueue(exchange, name, key, consumer->_arguments);
            consumer->proceed();
        });
}

void Consumer::consume(std::string_view const& queue)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (queue.empty()) return consume(Endpoint());
    _queue = queue;
    subscribe();
}

bool Consumer::start()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (_state != idle) return false;
    _state = starting;
    subscribe();
    return true;
}

bool Consumer::stop()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (_state == stopping) return false;
    _state = stopping;
    if (!_tag.empty()) {
        if (!_cancelling) cancel();
    } else if (!_queue.empty() && _active == 0) {
        close();
    }
    // Otherwise a declaration still running, or the deliveries still
    // active, finish the stop.
    return true;
}

void Consumer::ack(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    ++_acked;
    if (_active > 0) --_active;
    _channel.ack(deliveryTag, 0);
    uncap();
    finish();
}

void Consumer::reject(unsigned long deliveryTag, bool requeue)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    ++_rejected;
    if (_active > 0) --_active;
    _channel.reject(deliveryTag, requeue ? AMQP::requeue : 0);
    uncap();
    finish();
}

void Consumer::handOn(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // The broker gives a requeued delivery to the first consumer with room,
    // which the reject itself makes of this one: with the channel full of
    // the others in hand, it has none.
    unsigned long const others = _active > 0 ? _active - 1 : 0;
    if (others == 0 || others > maxPrefetch) return reject(deliveryTag, true);
    // Before the reject, on the same channel: the broker reads them in order.
    _channel.setQos(static_cast<uint16_t>(others), true);
    _cap = others;
    reject(deliveryTag, true);
}

void Consumer::uncap()
{
    // Lifted once one of the others has ended (a delivery given back as it
    // comes leaves as many in hand).
    if (_cap == 0 || _active >= _cap) return;
    _cap = 0;
    _channel.setQos(0, true);
}

void Consumer::subscribe()
{
    if (_state == idle || _queue.empty()) return;
    // A count asked for before any subscription was sent.
    if (_wanted != _prefetch) {
        _prefetch = _wanted;
        _channel.setQos(_prefetch, false);
    }
    std::shared_ptr<Consumer*> self = _self;
    send([self](std::string const& tag) {
        if (Consumer* consumer = *self) consumer->onStarted(tag);
    });
}

void Consumer::send(std::function<void(std::string const&)> confirmed)
{
    std::shared_ptr<Consumer*> self = _self;
    uint16_t const prefetch = _prefetch;
    // The delivery is assembled here, not by the channel, so that one given
    // back is never held in memory.
    _channel.consume(_queue, "", 0, _arguments)
        .onSuccess(std::move(confirmed))
        .onBegin([self](std::string const& exchange, std::string const& routingKey) {
            if (Consumer* consumer = *self) consumer->onBegin(exchange, routingKey);
        })
        .onSize([self, prefetch](uint64_t size) {
            if (Consumer* consumer = *self) consumer->onSize(size, prefetch);
        })
        .onHeaders([self](AMQP::MetaData const& properties) {
            if (Consumer* consumer = *self) consumer->_incoming.properties = properties;
        })
        .onData([self](char const* data, uint64_t size) {
            if (Consumer* consumer = *self) consumer->onData(data, size);
        })
        .onDelivered([self](uint64_t deliveryTag, bool redelivered) {
            if (Consumer* consumer = *self) consumer->onDelivered(deliveryTag, redelivered);
        })
        .onCancelled([self](std::string const& cancelled) {
            Consumer* consumer = *self;
            // A replaced subscription ends as asked; only the active one counts.
            if (consumer == nullptr || (!consumer->_tag.empty() && cancelled != consumer->_tag)) return;
            consumer->onCancelled();
        });
}

void Consumer::onBegin(std::string const& exchange, std::string const& routingKey)
{
    _incoming.exchange = exchange;
    _incoming.routingKey = routingKey;
    _incoming.properties = AMQP::MetaData();
    _incoming.body.clear();
    _incoming.refused = false;
}

void Consumer::onSize(uint64_t size, uint16_t prefetch)
{
    // One at a time always goes on; a stop gives back what comes anyway.
    _incoming.size = size;
    _incoming.refused = prefetch != 1 && _state != stopping && !_handler->onAnnounced(this, size);
    if (_incoming.refused) return;
    try {
        _incoming.body.reserve(size);
    } catch (std::exception const& error) {
        // No memory for it: the delivery comes without its body, and the
        // handler hears why (lost()).
        _incoming.lost = error.what();
    }
}

void Consumer::onData(char const* data, uint64_t size)
{
    if (_incoming.refused || !_incoming.lost.empty()) return;
    try {
        _incoming.body.append(data, size);
    } catch (std::exception const& error) {
        _incoming.lost = error.what();
        std::string().swap(_incoming.body);
    }
}

void Consumer::onDelivered(uint64_t deliveryTag, bool redelivered)
{
    Incoming incoming = std::move(_incoming);
    _incoming = Incoming();
    if (incoming.refused) {
        ++_consumed;
        ++_active;
        _bytes += incoming.properties.size() + 8 + incoming.size;
        return reject(deliveryTag, true);
    }
    AMQP::Message message(std::move(incoming.exchange), std::move(incoming.routingKey));
    static_cast<AMQP::MetaData&>(message) = incoming.properties;
    message.setBodySize(incoming.body.size());
    // One piece: the message refers to the body kept here.
    if (!incoming.body.empty()) message.append(incoming.body.data(), incoming.body.size());
    _handed = &incoming.body;
    _lost = &incoming.lost;
    std::shared_ptr<Consumer*> self = _self;
    onReceived(message, deliveryTag, redelivered);
    if (*self == nullptr) return;
    _handed = nullptr;
    _lost = nullptr;
}

std::string const* Consumer::lost() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _lost != nullptr && !_lost->empty() ? _lost : nullptr;
}

std::string Consumer::takeBody()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (_handed == nullptr) return {};
    std::string body = std::move(*_handed);
    _handed = nullptr;
    return body;
}

void Consumer::onStarted(std::string const& tag)
{
    if (_state == starting) _state = consuming;
    // Kept before the handler hears of it, so that a stop from inside
    // onStarted cancels this subscription.
    _tag = tag;
    std::shared_ptr<Consumer*> self = _self;
    _handler->onStarted(this, _queue);
    if (*self == nullptr) return;
    // A stop that came while the subscription was on its way.
    if (_state == stopping && !_tag.empty() && !_cancelling) return cancel();
    // A prefetch count asked for while it was on its way.
    if (_wanted != _prefetch) swap();
}

void Consumer::onReceived(AMQP::Message const& message, uint64_t deliveryTag, bool redelivered)
{
    ++_consumed;
    ++_active;
    _bytes += message.size() + 8 + message.bodySize();
    if (_state == stopping) return reject(deliveryTag);
    _handler->onReceived(this, message, deliveryTag, redelivered);
}

void Consumer::onCancelled()
{
    _tag.clear();
    _cancelling = false;
    if (_state == stopping) return proceed();
    _handler->onError(this, "consumer cancelled by the broker");
}

void Consumer::cancel()
{
    _cancelling = true;
    std::shared_ptr<Consumer*> self = _self;
    _channel.cancel(_tag).onSuccess([self](std::string const&) {
        Consumer* consumer = *self;
        if (consumer == nullptr) return;
        consumer->_tag.clear();
        consumer->_cancelling = false;
        consumer->proceed();
    });
}

void Consumer::proceed()
{
    switch (_state) {
    case stopping:
        finish();
        return;
    case idle:
        return;
    default:
        subscribe();
    }
}

void Consumer::finish()
{
    if (_active == 0 && _state == stopping && _tag.empty() && !_cancelling && !_swapping && _retiring == 0 &&
        !_queue.empty()) {
        close();
    }
}

void Consumer::close()
{
    if (_closing) return;
    _closing = true;
    std::shared_ptr<Consumer*> self = _self;
    _channel.close().onSuccess([self] {
        if (Consumer* consumer = *self) consumer->_handler->onStopped(consumer);
    });
}

} // namespace Quillmere::Rabbit
