#include "rabbit/consumer.h"

#include "amqp/deferred.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "rabbit/logline.h"

#include <cassert>
#include <optional>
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

// The consumer tag of subscription `slot` of the window.
std::string tagOf(uint64_t slot) { return "glimmerant." + std::to_string(slot); }

} // namespace

Consumer::Consumer(AMQP::TcpConnection* connection, Handler* handler)
    : _channel(connection),
      _connection(connection),
      _handler(handler),
      _core(std::make_shared<Core>(Core{this, Window()})),
      _self(_core, &_core->consumer)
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
    // Replies to requests already sent may still arrive on the closing
    // channel, and a question to the handler may be what ends the consumer.
    _core->consumer = nullptr;
}

void Consumer::qos(unsigned long count)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    // Sent with the subscriptions it applies to.
    _core->window.prefetch(prefetchCount(count));
}

// Asks the handler for the window while the consumer exists, and answers no
// once it is gone (a handler may destroy it in onRoom()); holds the window
// meanwhile.
class Consumer::Asking final : public Window::Asker {
public:
    explicit Asking(Consumer* consumer) : _core(consumer->_core) {}
    bool room() override
    {
        Consumer* consumer = _core->consumer;
        return consumer != nullptr && consumer->_handler->onRoom(consumer);
    }
    bool fits(uint64_t size) override
    {
        Consumer* consumer = _core->consumer;
        return consumer != nullptr && consumer->_handler->onAnnounced(consumer, size);
    }
    // Whether the consumer still exists.
    bool alive() const { return _core->consumer != nullptr; }
    Window& window() const { return _core->window; }

private:
    std::shared_ptr<Core> _core;
};

unsigned long Consumer::window() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    return _core->window.window();
}

std::string const& Consumer::tag() const
{
    RABBIT_ON_BOUND_THREAD(_loop);
    uint64_t const oldest = _core->window.oldestConfirmed();
    _tag = oldest != 0 ? tagOf(oldest) : std::string();
    return _tag;
}

void Consumer::send(Window::Sends const& sends)
{
    for (Window::Send const& send : sends) {
        switch (send.kind) {
        case Window::Send::qos:
            _channel.setQos(send.count, false);
            break;
        case Window::Send::subscribe:
            this->send(send.slot);
            break;
        case Window::Send::cancel:
            // A stop waits for no answer (see stop()).
            if (send.answered) cancel(send.slot);
            else _channel.cancel(tagOf(send.slot), AMQP::nowait);
            break;
        }
    }
}

void Consumer::widen()
{
    RABBIT_ON_BOUND_THREAD(_loop);
    Asking asking(this);
    Window::Sends sends;
    asking.window().widen(asking, sends);
    if (asking.alive()) send(sends);
}

void Consumer::checkRule() const
{
    // Outside idle and stopping, something always brings the next
    // delivery: one in hand (its end decides), or a subscription live or
    // on its way. (The window is open once the queue and its kind are
    // known; a subscription the broker ended is an error that ends the
    // work.)
    assert(_core->window.keepsRule());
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
    // The window opens once the broker has said what kind of queue it is
    // (probed()).
    probe();
}

void Consumer::probe()
{
    _probing = true;
    std::shared_ptr<Consumer*> self = _self;
    _probe = std::make_unique<QueueProbe>(_connection, _queue, [self](QueueProbe::Kind kind, std::string const& text) {
        if (Consumer* consumer = *self) consumer->probed(kind, text);
    });
}

void Consumer::probed(QueueProbe::Kind kind, std::string const& text)
{
    _probing = false;
    // Only a queue that keeps a count of deliveries (a quorum queue) says
    // by it that a delivery came before.
    _core->window.counting(kind == QueueProbe::Kind::quorum);
    if (kind == QueueProbe::Kind::unknown) {
        Internal::logLine("[", "queue \"" + Internal::printable(_queue) + "\": its kind is not known (" +
                                   Internal::printable(text) +
                                   "); a count of deliveries it carries is not taken as the queue's");
    }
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
    // Every subscription at once, no answer awaited: nothing is drawn any
    // more, and the channel's close comes after the cancels in any case.
    Window::Sends sends;
    _core->window.stop(sends);
    send(sends);
    // A declaration still running, the cancels of a narrowing or the
    // deliveries still active finish the stop otherwise.
    finish();
    return true;
}

void Consumer::end(unsigned long deliveryTag, bool ack, bool requeue, bool returned, bool mayWiden)
{
    Asking asking(this);
    Window& window = asking.window();
    Window::Sends sends;
    std::optional<bool> const room = window.ending(deliveryTag, asking, sends);
    // Ended by the handler when asked: its channel, closed, takes the end
    // with it (the broker has the delivery back).
    if (!asking.alive()) return;
    send(sends);
    // What the broker must have taken before the close: an ack, or a
    // reject that does not put the delivery back anyway.
    if (_state == stopping && (ack || !requeue)) ++_endedInStop;
    if (ack) {
        ++(returned ? _rejected : _acked);
        _channel.ack(deliveryTag, 0);
    } else {
        ++_rejected;
        _channel.reject(deliveryTag, requeue ? AMQP::requeue : 0);
    }
    sends.clear();
    window.ended(mayWiden, room, asking, sends);
    if (!asking.alive()) return;
    send(sends);
    finish();
    if (asking.alive()) checkRule();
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
    Window::Sends sends;
    _core->window.setAside(deliveryTag, sends);
    send(sends);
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
    // Once the queue's kind is known: a delivery count means something
    // only on a queue that keeps one.
    if (_state == idle || _queue.empty() || _state == stopping || _probing) return;
    Window::Sends sends;
    _core->window.open(sends);
    send(sends);
}

void Consumer::send(uint64_t number)
{
    std::shared_ptr<Consumer*> self = _self;
    // The delivery is assembled here, not by the channel, so that one given
    // back is never held in memory.
    _channel.consume(_queue, tagOf(number), 0, _arguments)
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
    _incoming.take = Window::Take::take;
}

void Consumer::onSize(uint64_t size) { _incoming.size = size; }

void Consumer::onHeaders(AMQP::MetaData& properties)
{
    _incoming.properties = std::move(properties);
    uint64_t const size = _incoming.size;
    // A count of earlier deliveries, as a queue that keeps one says it (the
    // window takes it as the queue's only from such a queue).
    bool counted = false;
    if (_incoming.redelivered && _incoming.properties.hasHeaders() &&
        _incoming.properties.headers().contains(deliveryCountHeader)) {
        AMQP::Field const& count = _incoming.properties.headers().get(deliveryCountHeader);
        counted = count.isInteger() && static_cast<int64_t>(count) > 0;
    }
    // onAnnounced() does not end the consumer (see the handler).
    Window::Sends sends;
    Asking asking(this);
    _incoming.take = asking.window().announced(size, _incoming.redelivered, counted, asking, sends);
    send(sends);
    // Given back: the window has narrowed first (sent above), so that the
    // broker sends this channel no more until one of those in hand has
    // ended, and then only once it would fit.
    if (_incoming.take == Window::Take::giveBack) return;
    try {
        _incoming.body.reserve(size);
        _incoming.held = Quillmere::Toolbox::Memory::ForRequests(Quillmere::Toolbox::Memory::counted(size));
    } catch (std::exception const& error) {
        // No memory for it: the delivery comes without its body, and the
        // handler hears why (lost()).
        _incoming.lost = error.what();
    }
}

void Consumer::onData(char const* data, uint64_t size)
{
    if (_incoming.take == Window::Take::giveBack || !_incoming.lost.empty()) return;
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
    // In hand until it ends, counted against its subscription while that
    // is live.
    _core->window.arrived(slot, deliveryTag, incoming.take);
    if (incoming.take == Window::Take::giveBack) {
        ++_consumed;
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
    Asking asking(this);
    onReceived(message, deliveryTag, redelivered);
    if (!asking.alive()) return;
    _handed = nullptr;
    _lost = nullptr;
    // Taken: with room for more, one more may come.
    Window::Sends sends;
    asking.window().taken(asking, sends);
    if (!asking.alive()) return;
    send(sends);
    checkRule();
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
    // Cancelled on its way: a stop or a narrowing.
    if (!_core->window.confirmed(slot)) return;
    if (_started) return;
    _started = true;
    if (_state == starting) _state = consuming;
    _handler->onStarted(this, _queue);
}

void Consumer::onReceived(AMQP::Message const& message, uint64_t deliveryTag, bool redelivered)
{
    ++_consumed;
    _bytes += message.size() + 8 + message.bodySize();
    if (_state == stopping) return reject(deliveryTag);
    _handler->onReceived(this, message, deliveryTag, redelivered);
}

void Consumer::onCancelled(uint64_t slot)
{
    // The queue is gone: said once, for all the subscriptions it ends. One
    // this consumer cancelled itself ends with the cancel's answer.
    Window::Sends sends;
    bool const lost = _core->window.dropped(slot, sends);
    send(sends);
    if (_state == stopping) return finish();
    if (lost) _handler->onError(this, "consumer cancelled by the broker");
}

void Consumer::cancel(uint64_t slot)
{
    std::shared_ptr<Consumer*> self = _self;
    ++_cancels;
    _channel.cancel(tagOf(slot)).onSuccess([self, slot](std::string const&) {
        Consumer* consumer = *self;
        if (consumer == nullptr) return;
        // It brings nothing more: the broker no longer counts it once what
        // it brought is settled.
        consumer->_core->window.cancelled(slot);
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
    if (_state == stopping && _core->window.active() == 0 && _core->window.subscriptions() == 0 && _cancels == 0 &&
        !_queue.empty()) {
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
    _channel.setQos(_core->window.sentQos().value_or(0), false).onSuccess([self] {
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
