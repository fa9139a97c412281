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
    _prefetch = prefetch;
}

void Consumer::setWindow(unsigned long count)
{
    // Reaching the subscription's own count, the window holds nothing back.
    if ((_prefetch != 0 && count >= _prefetch) || count > maxPrefetch) count = 0;
    if (count == _window) return;
    _window = count;
    _channel.setQos(static_cast<uint16_t>(count), true);
}

void Consumer::narrow(unsigned long count)
{
    // No window holds none: with nothing in hand, one always comes.
    if (count == 0 || (_window != 0 && _window <= count)) return;
    setWindow(count);
}

void Consumer::widen()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (_window == 0 || _state == stopping || _window > _active) return;
    setWindow(_active + 1);
}

void Consumer::ended()
{
    if (_window == 0 || _state == stopping) return;
    std::shared_ptr<Consumer*> self = _self;
    if (_active == 0 || _handler->onRoom(this)) {
        // The handler may have ended the consumer.
        if (*self != nullptr) widen();
    }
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

void Consumer::settle(unsigned long deliveryTag, bool ack, bool requeue, bool returned)
{
    if (_active > 0) --_active;
    if (ack) {
        ++(returned ? _rejected : _acked);
        _channel.ack(deliveryTag, 0);
    } else {
        ++_rejected;
        _channel.reject(deliveryTag, requeue ? AMQP::requeue : 0);
    }
}

void Consumer::ack(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    settle(deliveryTag, true, false);
    std::shared_ptr<Consumer*> self = _self;
    ended();
    if (*self != nullptr) finish();
}

void Consumer::reject(unsigned long deliveryTag, bool requeue)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    settle(deliveryTag, false, requeue);
    std::shared_ptr<Consumer*> self = _self;
    ended();
    if (*self != nullptr) finish();
}

void Consumer::handOn(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // The broker gives a requeued delivery to the first consumer with room,
    // which the reject itself makes of this one: with the window at the
    // others in hand, it has none. Before the reject, on the same channel:
    // the broker reads them in order.
    setAside();
    settle(deliveryTag, false, true);
    finish();
}

void Consumer::setAside()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    narrow(_active > 0 ? _active - 1 : 0);
}

void Consumer::release(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    settle(deliveryTag, true, false, true);
    finish();
}

void Consumer::subscribe()
{
    if (_state == idle || _queue.empty()) return;
    // Before the subscription, so that the broker sends no burst: one
    // delivery comes, and the window widens as the handler makes room.
    if (_window == 0) setWindow(1);
    std::shared_ptr<Consumer*> self = _self;
    send([self](std::string const& tag) {
        if (Consumer* consumer = *self) consumer->onStarted(tag);
    });
}

void Consumer::send(std::function<void(std::string const&)> confirmed)
{
    std::shared_ptr<Consumer*> self = _self;
    // The delivery is assembled here, not by the channel, so that one given
    // back is never held in memory.
    _channel.consume(_queue, "", 0, _arguments)
        .onSuccess(std::move(confirmed))
        .onBegin([self](std::string const& exchange, std::string const& routingKey) {
            if (Consumer* consumer = *self) consumer->onBegin(exchange, routingKey);
        })
        .onSize([self](uint64_t size) {
            if (Consumer* consumer = *self) consumer->onSize(size);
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
        .onCancelled([self](std::string const&) {
            if (Consumer* consumer = *self) consumer->onCancelled();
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

void Consumer::onSize(uint64_t size)
{
    // One at a time always goes on; a stop gives back what comes anyway.
    _incoming.size = size;
    _incoming.refused = _active > 0 && _state != stopping && !_handler->onAnnounced(this, size);
    if (_incoming.refused) {
        // Before it goes back: the broker sends this channel no more until
        // one of those in hand has ended.
        narrow(_active);
        return;
    }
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
        // Given back unread: it makes no room.
        settle(deliveryTag, false, true);
        return finish();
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
    // Taken: with room for more, one more may come.
    ended();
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
    if (_state == stopping && !_tag.empty() && !_cancelling) cancel();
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
    if (_active == 0 && _state == stopping && _tag.empty() && !_cancelling && !_queue.empty()) {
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
