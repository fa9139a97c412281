#pragma once

#include "rabbit/boundthread.h"
#include "rabbit/endpoint.h"
#include "rabbit/queueprobe.h"
#include "rabbit/window.h"

#include "amqp/metadata.h"
#include "event/handler.h"
#include "event/watcher.h"
#include "toolbox/memory.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
//   consuming (3)  made with idle false (for a named queue, the subscription
//                  goes once the broker has said what kind of queue it is)
//   stopping (4)   stop(): every subscription is cancelled at once, none
//                  waiting for the answer to another; nothing new is
//                  handed out, deliveries that still arrive are given back
//                  (rejected with requeue), and once every delivery handed
//                  out has been acked or rejected, and the broker has taken
//                  those ends (see "The stop's last acknowledgements"),
//                  the channel is closed and the handler hears onStopped()
// Beside the state: the cancels of narrowings sent and not yet answered (a
// stop waits for them; its own it does not wait for), the question of the
// queue's kind while it is asked, and the channel's close on its way (sent
// once).
//
// The window: how many deliveries the channel may have in hand, none handed
// out beyond it. It is the one way the consumer narrows what the broker
// sends it, and its rules are these:
//   - it starts at one, so that the broker sends no burst the handler has
//     not made room for;
//   - once a delivery is handed out, the handler is asked whether there is
//     room for more (onRoom()); with room, the window widens to the
//     deliveries in hand plus one;
//   - a delivery that ends leaves the window as it was where the handler
//     has room: its place is taken by the next delivery (and it widens as
//     above); without room, and others in hand, the window narrows by its
//     place, so that the broker sends nothing that would only be given
//     back;
//   - a delivery that the handler does not take when it is announced goes
//     back to the queue unread, and narrows the window to the deliveries in
//     hand first (so it does not come straight back here). While it waits
//     in the queue it would be the next delivery, so the window neither
//     widens nor lets an ending delivery's place be taken beside others
//     until the handler would take it (onAnnounced() is asked for its size
//     then), or until nothing is in hand. So a delivery is given back once
//     while it waits, however many end meanwhile;
//   - a delivery that the queue has delivered before (one given back here,
//     or, on a quorum queue, one whose x-delivery-count is above 0: each
//     give-back counts towards the queue's delivery limit, past which the
//     broker drops or dead-letters it) and that the handler does not take
//     is taken all the same, beyond the room there is, the window narrowed
//     first as for a give-back; but only one at a time so: one more that
//     comes while it is in hand is given back as any other. So however many
//     such come at once (another consumer's channel closes while many
//     subscriptions wait here), the consumer holds one at the most beyond
//     what the handler takes. A count that a client writes on a message of
//     a classic queue changes nothing: a named queue's kind is asked of the
//     broker before the first subscription (rabbit/queueprobe.h; where it
//     does not say, a line says so and the queue counts as classic), and a
//     broker-named queue is classic;
//   - setAside() and handOn() narrow it to the others in hand, the place of
//     the delivery set aside included (with nothing else in hand it stays
//     as it is);
//   - widen() does the same as a delivery taken with room, at the handler's
//     own time;
//   - once it would reach the prefetch count, it is lifted: its last
//     subscription carries the rest of the count, and the broker then
//     sends no more than the prefetch count in hand at once;
//   - so it is where its next subscription would be the channel's 32nd
//     that the broker counts (see below), unless room has been short
//     (a delivery announced not taken, or no room as one was taken or
//     ended) since nothing was in hand: then the 32nd brings one delivery
//     like the others, and the window widens no further until nothing is
//     in hand (a prefetch of 0, no limit, is lifted only so, and then
//     nothing holds the broker back).
// So up to a lift the broker never sends more than one delivery that the
// handler did not make room for, and whatever the backlog of the queue, the
// consumer draws from it one request more at a time while room is short;
// the lift at the 32nd subscription lets the rest of the prefetch count come
// at once (what the handler does not take of it goes back as it is
// announced, narrowing the window first, as above), at most once until
// nothing is in hand.
//
// The rule that keeps it going, whichever way a delivery ends (ack, reject,
// given back unread, handed on, released after its copy was confirmed or
// kept after its copy was refused): outside idle and stopping, the consumer
// always has a delivery in hand or a subscription live or on its way (a
// cancel on its way does not count: nothing waits for its answer). With
// nothing in hand it subscribes at once. Debug builds check the rule after
// every change of the window. The window's decisions are a part of their
// own (rabbit/window.h), apart from the channel, which the consumer drives
// and whose frames it sends.
//
// How the broker keeps to it: through prefetch counts per subscription
// only, never Basic.Qos with the global flag, which quorum queues and
// current brokers refuse. A count set on the channel applies to the
// subscriptions made after it, and only a subscription's own deliveries in
// hand count against it, refilled by the broker as they end. So the window
// is a set of subscriptions of the one queue, each under a consumer tag
// chosen here (so that it can be cancelled before the broker has confirmed
// it), one delivery each (lifting adds one with the rest of the prefetch
// count). Widening adds a subscription. Narrowing cancels the ones that
// could bring more than the deliveries in hand (those with room), and no
// other: a subscription whose delivery is in hand brings the next only as
// that one ends, and where that must not happen, it is cancelled just
// before the end, on the same channel (the broker reads them in order).
// The deliveries in hand of a cancelled subscription stay in hand, ended
// as ever; one that the broker sent before it read the cancel comes as any
// other, except that at the prefetch count it goes back (so the window never
// holds more). A stop cancels every subscription at once, without awaiting
// the answers (Basic.Cancel with no-wait: the channel forgets them at once,
// and gives back what still comes for them), so that it costs one round
// trip, not one for each subscription. While nothing narrows, the window
// costs no frame per delivery;
// a narrowing costs a cancel for each place it takes away, and widening
// one subscription for each place it adds. The broker counts every
// subscription as a consumer of the queue, and a cancelled one until the
// deliveries it brought are settled; when the channel goes, it returns
// their deliveries in the order of that count, which a quorum queue of
// RabbitMQ before 4.1.1 keeps alike on every node only up to 32 of the
// channel's (past that its replicas disagree on which message an id
// names, and an acknowledgement settles another one: requests lost and
// others answered twice). So the window makes no subscription that would
// take the channel's count past 32 while anything is in hand (see "The
// bound" in rabbit/window.h): 31 of one delivery and a 32nd with the rest,
// or of one delivery too, as above.
//
// The stop's last acknowledgements: the protocol does not answer an ack,
// and a quorum queue applies the acks of a channel some time after the
// channel has read them (a burst of them waits in the broker until the
// queue has applied earlier ones), while the channel's close returns at
// once whatever the queue still counts as unacknowledged, to be delivered
// again elsewhere: a request answered and acked just before would be
// answered twice. So once a stop has ended every delivery, and it acked
// some (or rejected some without requeue: a delivery given back is given
// back by the close all the same), the consumer first makes a call on the
// channel that the broker
// answers after reading those ends (Basic.Qos), then, on a bound loop
// (bindTo()), waits settleTime more before it closes the channel. That
// covers the broker's own delay as long as the queue applies within it
// (milliseconds on a broker with time to spare); no client can see more.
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
// that were not acked. Handler callbacks may destroy the consumer, except
// onAnnounced(); where onRoom() does so, asked as a delivery ends, that end
// is not sent (the channel's close gives the delivery back).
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
        // A delivery of `size` bytes of body is on its way while others are
        // in hand: false asks that it not be taken (its body is not kept,
        // and it goes back to the queue once it has passed, without
        // reaching onReceived, the window narrowed first). Taken by default.
        // With nothing in hand a delivery is taken without asking, so that
        // one at a time always goes on (see "The window"). One that the
        // queue has delivered before is asked about too, and taken all the
        // same where no other taken so is in hand. Also asked, with the
        // size of a delivery given back, before the window widens while it
        // waits: whether it would be taken now. Must not end the consumer,
        // nor call it.
        virtual bool onAnnounced(Consumer*, uint64_t size)
        {
            (void)size;
            return true;
        }
        // Whether there is room for one more delivery beside those in hand
        // (see "The window" above). True by default. May end the consumer
        // (see "Ownership"); must not call it otherwise.
        virtual bool onRoom(Consumer*) { return true; }
        // A pause has taken effect: never, as pausing is not offered (see
        // pause()).
        virtual void onPaused(Consumer*) {}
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
    // How long a stop keeps the channel open after its last ends were read
    // by the broker, in seconds (see "The stop's last acknowledgements").
    static constexpr double settleTime = 0.5;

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

    // Sets the prefetch count: the most deliveries in hand at once (0: no
    // limit), kept through the window's subscriptions (per consumer, never
    // global). Raises std::runtime_error for a count above maxPrefetch,
    // which the protocol cannot carry.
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
    // Pausing is not offered: returns false and changes nothing.
    bool pause() { return false; }
    // From idle, subscribes as start() does; false in every other state
    // (none pauses).
    bool resume() { return start(); }

    // Names the loop whose thread uses the consumer from now on (see
    // rabbit/boundthread.h), and on which a stop waits before it closes
    // the channel; null checks nothing and waits for nothing. REQUIRES: the
    // loop outlives the consumer.
    void bindTo(Quillmere::Event::Loop const* loop) { _loop = loop; }

    // The prefetch count of the subscription, 0 until one was set.
    unsigned long prefetch() const { return checked(_core)->window.prefetch(); }
    // The window in force (see above): 0 while lifted.
    unsigned long window() const;
    // Widens the window to the deliveries in hand plus one (see above);
    // nothing while it is lifted or wider already, or while stopping.
    void widen();

    // Ends a delivery with Basic.Ack; may complete a stop.
    void ack(unsigned long deliveryTag);
    // Ends a delivery with Basic.Reject, requeued by the broker when
    // `requeue` (else dead-lettered where the queue has a dead-letter
    // exchange, or dropped); may complete a stop.
    void reject(unsigned long deliveryTag, bool requeue = true);
    // Ends a delivery with Basic.Reject and requeue so that the broker hands
    // it to another consumer of the queue where one has room, not straight
    // back to this one: first the window is narrowed to the deliveries in
    // hand besides this one (with nothing else in hand it stays as it is).
    // May complete a stop.
    void handOn(unsigned long deliveryTag);
    // For delivery `deliveryTag` in hand, whose copy goes back to the queue
    // in its place: narrows the window as handOn() does; the delivery stays
    // in hand until it is released (or, should the copy be lost, handed on,
    // or, should the broker refuse it, ended as any other). `then` runs
    // once the broker has confirmed every cancel the narrowing sent (at once
    // when it sent none), when the copy may go out without coming straight
    // back here; never when the consumer is destroyed first.
    void setAside(unsigned long deliveryTag, std::function<void()> then = nullptr);
    // Ends a delivery whose copy is in the queue with Basic.Ack, counted as
    // rejected (given back), without widening the window (but with nothing
    // left in hand, one more comes). May complete a stop.
    void release(unsigned long deliveryTag);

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
    unsigned long active() const { return checked(_core)->window.active(); }
    // For every delivery: encoded size of its properties, plus 8, plus its body size.
    unsigned long bytes() const { return checked(_bytes); }
    // The queue consumed (empty until known).
    std::string const& queue() const { return checked(_queue); }
    // The tag of the oldest subscription of the window (empty while none
    // is active).
    std::string const& tag() const;
    State state() const { return checked(_state); }
    // The consumer's channel (the RPC server publishes its answers on it).
    AMQP::TcpChannel& channel() { return checked(_channel); }

    // Tells code that may run after the consumer is gone (answers given
    // later, broker replies on the closing channel) whether it still exists:
    // the pointer it holds becomes null when the consumer is destroyed.
    std::shared_ptr<Consumer* const> handle() const { return checked(_self); }

private:
    // What the window and the stop share with the callbacks that may
    // outlive the consumer: whether it still exists (see handle()), and
    // the window, which lives on through a call of the handler that
    // destroys the consumer (see rabbit/window.h).
    struct Core {
        Consumer* consumer;
        Window window;
    };
    // The handler, asked for the window while the consumer exists.
    class Asking;

    void subscribe();
    // Sends what the window says, in order.
    void send(Window::Sends const& sends);
    // Cancels subscription `slot`, its answer awaited.
    void cancel(uint64_t slot);
    // Asks the broker what kind of queue the named queue is; the window
    // opens once it has answered (probed()).
    void probe();
    void probed(QueueProbe::Kind kind, std::string const& text);
    void proceed();
    // Closes the channel once a stop is complete: at once, or after the
    // broker has taken the stop's last ends (see above).
    void close();
    void finish();
    // Waits until the broker has taken the stop's last ends, then close().
    void awaitEnds();
    // Where that wait stands.
    enum class Settling { none, asked, waiting, done };
    // Closes the channel when the stop's wait is over.
    struct Settled : Quillmere::Event::TimerHandler {
        explicit Settled(Consumer* consumer) : consumer(consumer) {}
        void onExpired() override
        {
            consumer->_settling = Settling::done;
            consumer->close();
        }
        Consumer* consumer;
    };
    // Counts and sends the end of a delivery, acked (counted as such, or
    // as given back when `returned`) or rejected, between what the window
    // says before and after it; widens after it where `mayWiden`; then a
    // stop's end and the rule's check. An end whose question to the
    // handler ended the consumer is not sent (see "Ownership").
    void end(unsigned long deliveryTag, bool ack, bool requeue, bool returned, bool mayWiden);
    // Checks the rule of "The window" in debug builds.
    void checkRule() const;
    void onStarted(uint64_t slot);
    void onReceived(AMQP::Message const& message, uint64_t deliveryTag, bool redelivered);
    // Sends Basic.Consume for subscription `slot` with the callbacks that
    // assemble deliveries.
    void send(uint64_t slot);
    // The pieces of a delivery as they arrive.
    void onBegin(std::string const& exchange, std::string const& routingKey);
    void onSize(uint64_t size);
    void onHeaders(AMQP::MetaData& properties);
    void onData(char const* data, uint64_t size);
    void onDelivered(uint64_t slot, uint64_t deliveryTag, bool redelivered);
    void onCancelled(uint64_t slot);

    AMQP::TcpChannel _channel;
    AMQP::TcpConnection* _connection;
    Handler* _handler;
    unsigned long _consumed = 0;
    unsigned long _rejected = 0;
    unsigned long _acked = 0;
    unsigned long _bytes = 0;
    std::string _queue;
    State _state = consuming;
    AMQP::Table _arguments;
    // Cancels sent and not answered yet, and what waits for their answers.
    unsigned long _cancels = 0;
    std::vector<std::function<void()>> _whenCancelled;
    // The channel's close was sent.
    bool _closing = false;
    // Ends a stop sent that the broker must take before the close (acks,
    // and rejects without requeue), and its wait for the broker.
    unsigned long _endedInStop = 0;
    Settling _settling = Settling::none;
    Settled _settled{this};
    Quillmere::Event::TimerWatcher _settleTimer{&_settled, settleTime};
    // The handler has heard onStarted().
    bool _started = false;
    // The question of the queue's kind, while it is asked.
    std::unique_ptr<QueueProbe> _probe;
    bool _probing = false;
    // The tag of the oldest confirmed subscription, as tag() last made it.
    mutable std::string _tag;
    // The delivery under assembly: its body is kept unless it is given back.
    struct Incoming {
        std::string exchange;
        std::string routingKey;
        AMQP::MetaData properties;
        std::string body;
        uint64_t size = 0;
        bool redelivered = false;
        Window::Take take = Window::Take::take;
        // Why the body could not be kept, when it could not.
        std::string lost;
        // The body's place, held for its request while it comes (another
        // request judged by itself does not count it: toolbox/memory.h).
        Quillmere::Toolbox::Memory::ForRequests held;
    };
    Incoming _incoming;
    // The body of the delivery being handed out, and why it was lost, while
    // it is handed out.
    std::string* _handed = nullptr;
    std::string* _lost = nullptr;
    std::shared_ptr<Core> _core;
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
