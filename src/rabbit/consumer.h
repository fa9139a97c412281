#pragma once

#include "rabbit/boundthread.h"
#include "rabbit/endpoint.h"

#include "amqp/metadata.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Consumes one queue on an AMQP channel of its own and hands every delivery
// to a Consumer::Handler, counting what it received and how each delivery
// ended. The queue is named, or one that the broker names (exclusive,
// removed with the connection), bound to an exchange with a routing key when
// the source is "exchange:routingkey" (Endpoint).
//
// States and who enters them:
//   idle (0)       made with idle true for a named queue; nothing sent
//   starting (1)   start(); becomes consuming when the broker confirms the
//                  subscription
//   declaring (2)  the broker-named queue is declared; stays 2 while it is
//                  consumed
//   consuming (3)  made with idle false (subscription sent for a named queue)
//   stopping (4)   stop(): nothing new is handed out, deliveries that still
//                  arrive are rejected with requeue, and once the
//                  subscription is cancelled and every delivery handed out
//                  has been acked or rejected the channel is closed and the
//                  handler hears onStopped()
//
// The handler must end every delivery it is handed with exactly one ack() or
// reject(); the counters and the graceful stop rely on it.
//
// Failures: a failed declaration, bind, subscription or cancel, and every
// other channel error, reach the handler's onError() with the broker's text;
// the consumer does not retry and its state does not change. A subscription
// that the broker cancels (the queue was deleted) is reported as
// "consumer cancelled by the broker", except during a stop, which it ends
// like a confirmed cancel.
//
// Ownership: the channel is the consumer's; the connection and the handler
// are not owned, and the handler must outlive the consumer. Destroying the
// consumer closes the channel without waiting for the broker; replies that
// still arrive for it reach nothing, and the broker requeues the deliveries
// that were not acked. Handler callbacks may destroy the consumer.
// Thread safety: the connection's loop thread only; once bound to that loop
// (bindTo()), every public member checks it in debug builds. Not copyable.

namespace AMQP {
class Message;
class TcpConnection;
} // namespace AMQP

namespace Quillmere::Rabbit {

class Consumer {
public:
    // Callbacks of a consumer; every one but onReceived defaults to nothing.
    class Handler {
    public:
        // The subscription is active on `queue`.
        virtual void onStarted(Consumer*, std::string_view const& queue) { (void)queue; }
        // One delivery; end it with the consumer's ack() or reject().
        virtual void onReceived(Consumer*, AMQP::Message const& message, unsigned long deliveryTag,
                                bool redelivered) = 0;
        // A delivery of `size` bytes of body is on its way: false asks that
        // it not be taken (its body is not kept, and it goes back to the
        // queue once it has passed, without reaching onReceived). Taken by
        // default. A delivery that comes on a subscription of prefetch one
        // is taken whatever this says, so that one at a time always goes
        // on (and a delivery given back cannot come straight back forever).
        virtual bool onAnnounced(Consumer*, uint64_t size)
        {
            (void)size;
            return true;
        }
        // The channel is closed after a stop.
        virtual void onStopped(Consumer*) {}
        // The channel failed, or the broker cancelled the subscription.
        virtual void onError(Consumer*, char const* message) { (void)message; }

    protected:
        ~Handler() = default;
    };

    enum State { idle = 0, starting = 1, declaring = 2, consuming = 3, stopping = 4 };

    // The largest prefetch count the protocol can carry.
    static constexpr unsigned long maxPrefetch = 65535;

    // Opens the channel; nothing is consumed yet (state consuming). Raises
    // std::runtime_error when no channel can be opened on the connection.
    // REQUIRES: connection and handler outlive the consumer.
    Consumer(AMQP::TcpConnection* connection, Handler* handler);
    // The same, then qos(qos).
    Consumer(AMQP::TcpConnection* connection, unsigned long qos, Handler* handler);
    // One of the two above, then state idle when `idle`, then consume(source).
    Consumer(AMQP::TcpConnection* connection, Endpoint const& source, unsigned long qos, Handler* handler,
             bool idle = false);
    Consumer(AMQP::TcpConnection* connection, Endpoint const& source, Handler* handler, bool idle = false);
    Consumer(AMQP::TcpConnection* connection, std::string_view const& queue, unsigned long qos, Handler* handler,
             bool idle = false);
    Consumer(AMQP::TcpConnection* connection, std::string_view const& queue, Handler* handler, bool idle = false);
    Consumer(Consumer const&) = delete;
    Consumer& operator=(Consumer const&) = delete;
    virtual ~Consumer();

    // Sets the channel's prefetch count (per consumer, not global). Raises
    // std::runtime_error for a count above maxPrefetch, which the protocol
    // cannot carry; nothing is sent then.
    void qos(unsigned long count);
    // Consumes the queue a source names, or declares a broker-named queue
    // (state declaring), binds it when the source has a ':' and then
    // consumes it. In state idle a named queue is only remembered; a
    // broker-named queue is declared and consumed all the same.
    void consume(Endpoint const& source);
    // Consumes the named queue; an empty name declares a broker-named queue
    // without binding.
    void consume(std::string_view const& queue);

    // In state idle: subscribes (state starting) and returns true; otherwise false.
    bool start();
    // Begins the graceful stop (state stopping); false when already stopping.
    bool stop();

    // Names the loop whose thread uses the consumer from now on (see
    // rabbit/boundthread.h); null checks nothing. REQUIRES: the loop
    // outlives the consumer.
    void bindTo(Quillmere::Event::Loop const* loop) { _loop = loop; }

    // Changes the prefetch count of the subscription while it runs: the
    // broker applies a prefetch count only to subscriptions made after it,
    // so Basic.Qos with the new count is followed by a new subscription,
    // and the old one is cancelled once the broker has confirmed the new
    // (the queue is never without a subscription of this consumer, so an
    // auto-delete queue is not deleted). Deliveries of the old subscription
    // that still arrive, and those it handed out before, are this
    // consumer's as any others. A change asked for while one is on its way
    // follows it. Before the subscription is confirmed the count only
    // applies to it when it is sent later. Raises std::runtime_error for a
    // count above maxPrefetch (nothing sent); false (nothing done) while
    // stopping or idle, and when the count is the one in force.
    bool prefetch(unsigned long count);
    // The prefetch count in force (or on its way), 0 until one was set.
    unsigned long prefetch() const { return checked(_prefetch); }
    // Whether a change of the prefetch count is still on its way (the new
    // subscription unconfirmed, or the replaced one not cancelled yet).
    bool changing() const { return checked(_swapping) || checked(_retiring) > 0; }

    // Ends a delivery with Basic.Ack; may complete a stop.
    void ack(unsigned long deliveryTag);
    // Ends a delivery with Basic.Reject, requeued by the broker when
    // `requeue` (else dead-lettered where the queue has a dead-letter
    // exchange, or dropped); may complete a stop.
    void reject(unsigned long deliveryTag, bool requeue = true);
    // Ends a delivery with Basic.Reject and requeue so that the broker hands
    // it to another consumer of the queue where one has room, not straight
    // back to this one: first the channel is limited to the deliveries it
    // has in hand besides this one (Basic.Qos for the whole channel), until
    // one of those has ended (ack() or reject()). With nothing else in
    // hand, reject() with requeue. May complete a stop.
    void handOn(unsigned long deliveryTag);

    // Inside onReceived(): why the body of the delivery being handed out
    // could not be kept (no memory for it: the message then has no body),
    // or null when it was kept, and elsewhere.
    std::string const* lost() const;

    // Inside onReceived(): takes the body of the delivery being handed out,
    // so that a handler that keeps it need not copy it; the message's body
    // must not be read after that. Empty elsewhere.
    std::string takeBody();

    // Deliveries received.
    unsigned long consumed() const { return checked(_consumed); }
    // Deliveries rejected.
    unsigned long rejected() const { return checked(_rejected); }
    // Deliveries acknowledged.
    unsigned long acked() const { return checked(_acked); }
    // Deliveries handed out and not yet acked or rejected.
    unsigned long active() const { return checked(_active); }
    // For every delivery: encoded size of its properties, plus 8, plus its body size.
    unsigned long bytes() const { return checked(_bytes); }
    // The queue consumed (empty until known).
    std::string const& queue() const { return checked(_queue); }
    // The consumer tag (empty while no subscription is active).
    std::string const& tag() const { return checked(_tag); }
    State state() const { return checked(_state); }
    // The consumer's channel (the RPC server publishes its answers on it).
    AMQP::TcpChannel& channel() { return checked(_channel); }

    // Tells code that may run after the consumer is gone (answers given
    // later, broker replies on the closing channel) whether it still exists:
    // the pointer it holds becomes null when the consumer is destroyed.
    std::shared_ptr<Consumer* const> handle() const { return checked(_self); }

private:
    void subscribe();
    // Sends a new subscription at the wanted count, replacing the active one.
    void swap();
    void onSwapped(std::string const& tag);
    // Cancels a replaced subscription.
    void retire(std::string const& tag);
    void cancel();
    void proceed();
    void close();
    void finish();
    // Lifts the channel's own limit, when one is in force.
    void uncap();
    void onStarted(std::string const& tag);
    void onReceived(AMQP::Message const& message, uint64_t deliveryTag, bool redelivered);
    // Sends Basic.Consume with the callbacks that assemble deliveries;
    // `confirmed` runs with the tag.
    void send(std::function<void(std::string const&)> confirmed);
    // The pieces of a delivery as they arrive on a subscription of prefetch
    // `prefetch`.
    void onBegin(std::string const& exchange, std::string const& routingKey);
    void onSize(uint64_t size, uint16_t prefetch);
    void onData(char const* data, uint64_t size);
    void onDelivered(uint64_t deliveryTag, bool redelivered);
    void onCancelled();

    AMQP::TcpChannel _channel;
    Handler* _handler;
    unsigned long _active = 0;
    unsigned long _consumed = 0;
    unsigned long _rejected = 0;
    unsigned long _acked = 0;
    unsigned long _bytes = 0;
    std::string _queue;
    std::string _tag;
    State _state = consuming;
    AMQP::Table _arguments;
    // A cancel was sent and is not confirmed yet.
    bool _cancelling = false;
    // The channel's close was sent.
    bool _closing = false;
    // The channel's own limit (handOn()) while it is in force, else 0.
    unsigned long _cap = 0;
    // The prefetch count in force and the one asked for.
    uint16_t _prefetch = 0;
    uint16_t _wanted = 0;
    // A replacing subscription is on its way.
    bool _swapping = false;
    // Replaced subscriptions whose cancel is not confirmed yet.
    unsigned _retiring = 0;
    // The delivery under assembly: its body is kept unless it is given back.
    struct Incoming {
        std::string exchange;
        std::string routingKey;
        AMQP::MetaData properties;
        std::string body;
        uint64_t size = 0;
        bool refused = false;
        // Why the body could not be kept, when it could not.
        std::string lost;
    };
    Incoming _incoming;
    // The body of the delivery being handed out, and why it was lost, while
    // it is handed out.
    std::string* _handed = nullptr;
    std::string* _lost = nullptr;
    std::shared_ptr<Consumer*> _self;
    // The loop whose thread uses the consumer, once named.
    Quillmere::Event::Loop const* _loop = nullptr;

    // `value`, read where the consumer lives (see bindTo()).
    template <typename Value>
    Value const& checked(Value const& value) const
    {
        RABBIT_ON_BOUND_THREAD(_loop);
        return value;
    }
    template <typename Value>
    Value& checked(Value& value)
    {
        RABBIT_ON_BOUND_THREAD(_loop);
        return value;
    }
};

} // namespace Quillmere::Rabbit
