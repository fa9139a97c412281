#include "rabbit/consumer.h"

#include "amqp/deferred.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "rabbit/logline.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace Quillmere::Rabbit {

namespace {

// Where a quorum queue counts how often a message was delivered before.
constexpr char const* deliveryCountHeader = "x-delivery-count";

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
    // Sent with the subscriptions it applies to.
    _prefetch = prefetchCount(count);
}

unsigned long Consumer::liftAt() const { return _prefetch != 0 ? _prefetch : defaultLift; }

std::optional<unsigned long> Consumer::room() const
{
    unsigned long room = 0;
    for (auto const& [number, slot] : _slots) {
        if (slot.prefetch == 0) return std::nullopt;
        if (slot.prefetch > slot.held) room += slot.prefetch - slot.held;
    }
    return room;
}

std::optional<unsigned long> Consumer::current() const
{
    std::optional<unsigned long> const free = room();
    if (!free || _active + *free >= liftAt()) return std::nullopt;
    return _active + *free;
}

unsigned long Consumer::window() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return current().value_or(0);
}

std::string const& Consumer::tag() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    static std::string const none;
    for (auto const& [number, slot] : _slots) {
        if (slot.confirmed) return slot.tag;
    }
    return none;
}

void Consumer::add(uint16_t count)
{
    // A count set on the channel holds for the subscriptions sent after it.
    if (_sentQos != count) {
        _channel.setQos(count, false);
        _sentQos = count;
    }
    uint64_t const number = ++_nextSlot;
    Slot& slot = _slots[number];
    slot.tag = "glimmerant." + std::to_string(number);
    slot.prefetch = count;
    send(number, slot.tag);
}

void Consumer::narrow()
{
    // Only what could bring more than the deliveries in hand: a
    // subscription whose deliveries are all in hand brings one more only as
    // one of them ends, and each end decides then (settle()).
    for (auto slot = _slots.begin(); slot != _slots.end();) {
        bool const free = slot->second.prefetch == 0 || slot->second.held < slot->second.prefetch;
        slot = free ? cancel(slot) : std::next(slot);
    }
}

bool Consumer::mayDraw()
{
    if (_givenBack.empty() || _active == 0) return true;
    // Asked as for a delivery on its way: whether the largest given back
    // would be taken now. The handler's answer has no other effect.
    return _handler->onAnnounced(this, *std::max_element(_givenBack.begin(), _givenBack.end()));
}

void Consumer::widen()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (_state == stopping || _state == idle || _queue.empty()) return;
    std::optional<unsigned long> const free = room();
    if (!free || *free > 0 || _active >= liftAt()) return;
    // While a delivery given back waits in the queue, the window widens
    // beside others only once it would be taken: it would come next.
    if (!mayDraw()) return;
    // Reaching the prefetch count, the window is lifted: one subscription
    // with the rest of it (none without a limit).
    if (_active + 1 >= liftAt()) return add(_prefetch != 0 ? static_cast<uint16_t>(_prefetch - _active) : 0);
    add(1);
}

void Consumer::ended(bool mayWiden, std::optional<bool> room)
{
    if (_state == stopping || _state == idle || !current()) return;
    std::shared_ptr<Consumer*> self = _self;
    // With nothing in hand one always comes, whatever ended the last.
    if (_active == 0 || (mayWiden && (room ? *room : _handler->onRoom(this)))) {
        // The handler may have ended the consumer.
        if (*self != nullptr) widen();
    }
}

void Consumer::checkRule() const
{
    // Outside idle and stopping, something always brings the next
    // delivery: one in hand (its end decides), or a subscription live or
    // on its way. (The queue is known once declared; a subscription the
    // broker ended is an error that ends the work.)
    assert(_state == idle || _state == stopping || _queue.empty() || _cancelledByBroker || _active > 0 ||
           !_slots.empty());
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
    cancel();
    // A declaration still running, the cancels or the deliveries still
    // active finish the stop otherwise.
    finish();
    return true;
}

std::optional<bool> Consumer::settle(unsigned long deliveryTag, bool ack, bool requeue, bool returned)
{
    if (_active > 0) --_active;
    std::optional<bool> room;
    // Its subscription, if still live, may have one more: the broker sends
    // it as soon as this end reaches it. Beside others in hand that is
    // only where the handler has room for it, and no delivery given back
    // waits in the queue that would not be taken now (it would be the one
    // sent); else the subscription is cancelled first, on the same channel,
    // which the broker reads in order, rather than draw one to give back.
    if (auto from = _from.find(deliveryTag); from != _from.end()) {
        if (auto slot = _slots.find(from->second); slot != _slots.end()) {
            if (slot->second.held > 0) --slot->second.held;
            if (_state != stopping && _active > 0) {
                if (mayDraw()) room = _handler->onRoom(this);
                if (!room.value_or(false)) cancel(slot);
            }
        }
        _from.erase(from);
    }
    if (_state == stopping) ++_endedInStop;
    if (ack) {
        ++(returned ? _rejected : _acked);
        _channel.ack(deliveryTag, 0);
    } else {
        ++_rejected;
        _channel.reject(deliveryTag, requeue ? AMQP::requeue : 0);
    }
    return room;
}

void Consumer::end(unsigned long deliveryTag, bool ack, bool requeue, bool returned, bool mayWiden)
{
    std::optional<bool> const room = settle(deliveryTag, ack, requeue, returned);
    std::shared_ptr<Consumer*> self = _self;
    ended(mayWiden, room);
    if (*self == nullptr) return;
    finish();
    if (*self != nullptr) checkRule();
}

void Consumer::ack(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    end(deliveryTag, true, false, false, true);
}

void Consumer::reject(unsigned long deliveryTag, bool requeue)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    end(deliveryTag, false, requeue, false, true);
}

void Consumer::handOn(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // The broker gives a requeued delivery to the first consumer with room,
    // which the reject itself makes of this one: with the window at the
    // others in hand, it has none. Before the reject, on the same channel:
    // the broker reads them in order.
    setAside(deliveryTag);
    end(deliveryTag, false, true, false, false);
}

void Consumer::setAside(unsigned long deliveryTag, std::function<void()> then)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // Alone in hand it may come back here: nothing else would take its place.
    if (_active > 1) {
        narrow();
        // Its own subscription would bring one more as it ends.
        if (auto from = _from.find(deliveryTag); from != _from.end()) {
            if (auto slot = _slots.find(from->second); slot != _slots.end()) cancel(slot);
        }
    }
    checkRule();
    if (!then) return;
    if (_cancels == 0) return then();
    _whenCancelled.push_back(std::move(then));
}

void Consumer::release(unsigned long deliveryTag)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    end(deliveryTag, true, false, true, false);
}

void Consumer::subscribe()
{
    if (_state == idle || _queue.empty() || _state == stopping) return;
    // One delivery comes, and the window widens as the handler makes room.
    if (_slots.empty()) add(liftAt() <= 1 ? _prefetch : 1);
}

void Consumer::send(uint64_t number, std::string const& tag)
{
    std::shared_ptr<Consumer*> self = _self;
    // The delivery is assembled here, not by the channel, so that one given
    // back is never held in memory.
    _channel.consume(_queue, tag, 0, _arguments)
        .onSuccess([self, number](std::string const&) {
            if (Consumer* consumer = *self) consumer->onStarted(number);
        })
        .onDelivery([self](uint64_t, bool redelivered) {
            if (Consumer* consumer = *self) consumer->_incoming.redelivered = redelivered;
        })
        .onBegin([self](std::string const& exchange, std::string const& routingKey) {
            if (Consumer* consumer = *self) consumer->onBegin(exchange, routingKey);
        })
        .onSize([self](uint64_t size) {
            if (Consumer* consumer = *self) consumer->onSize(size);
        })
        .onHeaders([self](AMQP::MetaData& properties) {
            if (Consumer* consumer = *self) consumer->onHeaders(properties);
        })
        .onData([self](char const* data, uint64_t size) {
            if (Consumer* consumer = *self) consumer->onData(data, size);
        })
        .onDelivered([self, number](uint64_t deliveryTag, bool redelivered) {
            if (Consumer* consumer = *self) consumer->onDelivered(number, deliveryTag, redelivered);
        })
        .onUnreadable([self](uint64_t deliveryTag, std::string const& exchange, std::string const& routingKey,
                             char const* reason) {
            // Rejected by the channel already, without requeue: it never reaches the handler.
            if (Consumer* consumer = *self) {
                ++consumer->_consumed;
                ++consumer->_rejected;
            }
            Internal::logLine("[", "delivery " + std::to_string(deliveryTag) + " from exchange \"" +
                                       Internal::printable(exchange) + "\" with routing key \"" +
                                       Internal::printable(routingKey) +
                                       "\" rejected without requeue: its properties cannot be read (" +
                                       reason + ")");
        })
        .onCancelled([self, number](std::string const&) {
            if (Consumer* consumer = *self) consumer->onCancelled(number);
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

void Consumer::onSize(uint64_t size) { _incoming.size = size; }

bool Consumer::again(AMQP::MetaData const& properties)
{
    if (!_incoming.redelivered) {
        // The queue sends what it had back before anything new: those given
        // back have gone elsewhere.
        _givenBack.clear();
        return false;
    }
    bool known = false;
    if (auto found = std::find(_givenBack.begin(), _givenBack.end(), _incoming.size); found != _givenBack.end()) {
        _givenBack.erase(found);
        known = true;
    }
    // A queue that counts deliveries (a quorum queue) says it came back
    // before, here or elsewhere: given back again, it would come nearer to
    // the queue's delivery limit, past which the broker drops it.
    if (properties.hasHeaders() && properties.headers().contains(deliveryCountHeader)) {
        AMQP::Field const& count = properties.headers().get(deliveryCountHeader);
        if (count.isInteger() && static_cast<int64_t>(count) > 0) return true;
    }
    return known;
}

void Consumer::onHeaders(AMQP::MetaData& properties)
{
    _incoming.properties = std::move(properties);
    uint64_t const size = _incoming.size;
    // One at a time always goes on, and one given back before is taken
    // when it comes again; a stop gives back what comes anyway.
    bool const returned = again(_incoming.properties);
    _incoming.refused = _active > 0 && _state != stopping && !returned && !_handler->onAnnounced(this, size);
    if (_incoming.refused) {
        // Before it goes back: the broker sends this channel no more until
        // one of those in hand has ended, and then only once it would fit.
        narrow();
        _givenBack.push_back(size);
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

void Consumer::onDelivered(uint64_t slot, uint64_t deliveryTag, bool redelivered)
{
    Incoming incoming = std::move(_incoming);
    _incoming = Incoming();
    // Counted against its subscription while in hand, when that is live.
    if (auto live = _slots.find(slot); live != _slots.end()) {
        ++live->second.held;
        _from.emplace(deliveryTag, slot);
    }
    if (incoming.refused) {
        ++_consumed;
        ++_active;
        _bytes += incoming.properties.size() + 8 + incoming.size;
        // Given back unread: it makes no room.
        return end(deliveryTag, false, true, false, false);
    }
    AMQP::Message message(std::move(incoming.exchange), std::move(incoming.routingKey));
    static_cast<AMQP::MetaData&>(message) = std::move(incoming.properties);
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
    ended(true);
    if (*self != nullptr) checkRule();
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

void Consumer::onStarted(uint64_t slot)
{
    auto live = _slots.find(slot);
    // Cancelled on its way: a stop or a narrowing.
    if (live == _slots.end()) return;
    live->second.confirmed = true;
    if (_started) return;
    _started = true;
    if (_state == starting) _state = consuming;
    _handler->onStarted(this, _queue);
}

void Consumer::onReceived(AMQP::Message const& message, uint64_t deliveryTag, bool redelivered)
{
    ++_consumed;
    ++_active;
    _bytes += message.size() + 8 + message.bodySize();
    if (_state == stopping) return reject(deliveryTag);
    _handler->onReceived(this, message, deliveryTag, redelivered);
}

void Consumer::onCancelled(uint64_t slot)
{
    // One this consumer cancelled itself ends with the cancel's answer.
    if (_slots.erase(slot) == 0) return;
    if (_state == stopping) return finish();
    // The queue is gone: said once, for all the subscriptions it ends.
    if (_cancelledByBroker) return;
    _cancelledByBroker = true;
    cancel();
    _handler->onError(this, "consumer cancelled by the broker");
}

void Consumer::cancel()
{
    for (auto slot = _slots.begin(); slot != _slots.end();) slot = cancel(slot);
}

std::map<uint64_t, Consumer::Slot>::iterator Consumer::cancel(std::map<uint64_t, Slot>::iterator slot)
{
    std::shared_ptr<Consumer*> self = _self;
    ++_cancels;
    // Out of the window at once: its deliveries in hand stay in hand, and
    // nothing refills them.
    _channel.cancel(slot->second.tag).onSuccess([self](std::string const&) {
        Consumer* consumer = *self;
        if (consumer == nullptr) return;
        if (--consumer->_cancels == 0 && !consumer->_whenCancelled.empty()) {
            std::vector<std::function<void()>> waiting;
            waiting.swap(consumer->_whenCancelled);
            for (auto const& then : waiting) {
                then();
                if (*self == nullptr) return;
            }
        }
        // A narrowing stays narrowed; a stop may be complete now.
        consumer->finish();
    });
    return _slots.erase(slot);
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
    if (_active == 0 && _state == stopping && _slots.empty() && _cancels == 0 && !_queue.empty()) {
        close();
    }
}

void Consumer::awaitEnds()
{
    if (_settling != Settling::none) return;
    _settling = Settling::asked;
    std::shared_ptr<Consumer*> self = _self;
    // Answered once the broker has read every end sent before it; the count
    // applies to subscriptions made later, and a stop makes none.
    _channel.setQos(_sentQos.value_or(0), false).onSuccess([self] {
        Consumer* consumer = *self;
        if (consumer == nullptr) return;
        if (consumer->_loop != nullptr) {
            consumer->_settling = Settling::waiting;
            return consumer->_settleTimer.start(consumer->_loop->loop());
        }
        consumer->_settling = Settling::done;
        consumer->close();
    });
}

void Consumer::close()
{
    if (_closing) return;
    // A stop that ended deliveries waits until the broker has taken those
    // ends (see the header).
    if (_endedInStop > 0 && _settling != Settling::done) return awaitEnds();
    _closing = true;
    std::shared_ptr<Consumer*> self = _self;
    _channel.close().onSuccess([self] {
        if (Consumer* consumer = *self) consumer->_handler->onStopped(consumer);
    });
}

} // namespace Quillmere::Rabbit
