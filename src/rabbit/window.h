#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

// The window of a Consumer (rabbit/consumer.h, "The window", states its
// rules) as decisions apart from the channel: it takes the events of the
// consumer's deliveries and subscriptions, and says what to send for each
// (Basic.Qos, Basic.Consume, Basic.Cancel, each subscription by its number),
// in the order to send it. What it asks of the deliveries' handler (whether
// there is room for one more, whether a delivery of some size would be
// taken) it asks through an Asker as it decides.
//
// Phases: closed until open() (the queue not known yet, or the consumer
// idle: nothing subscribed); open: it draws as the rules say; stopped
// (stop()): every subscription cancelled at once, nothing drawn, nothing
// given back, whatever comes taken (the consumer gives it back).
//
// The events of one delivery: announced() as its properties come (take it,
// take it beyond the room there is, or give it back unread), arrived() once
// it is whole, taken() once the handler has it, then ending() and ended()
// around the frame that ends it (cancels to send before that frame come
// from ending(), subscriptions after it from ended()).
//
// The bound: the broker counts a subscription among the queue's consumers
// while it is live, and once cancelled, until every delivery it brought is
// settled; a channel that goes returns the deliveries of its subscriptions
// in the order of that count. On a quorum queue of RabbitMQ before 4.1.1
// that order is the same on every node of the cluster only up to 32
// subscriptions of the channel (past that, the queue's replicas return them
// in different orders, and an acknowledgement settles another message). So
// the window never makes a subscription that would take the channel's
// count past 32, as far as the channel can tell: its live subscriptions,
// and the cancelled ones with deliveries in hand or one possibly on its
// way (cancelled with room, the answer not come yet). At the 32nd it is
// lifted (see widen()), unless room has been short since it last held
// nothing: then the 32nd brings one delivery like the others, and the
// window is not lifted so until it holds nothing again (a lift would let
// the broker send the rest of the prefetch count at once, most of it only
// to be given back). With nothing in hand a subscription is made
// all the same (the rule of consumer.h comes first; only cancels
// unanswered count then).
//
// Ownership: a value; refers to nothing but the Asker passed to a call,
// during that call. An Asker may end whoever holds the window (a handler
// that destroys its consumer): the holder keeps the window alive through
// the call, answers no for it once it is gone, and sends nothing it was
// told then; the window's state stays sound (it looks up what it changes
// after every question). Not thread-safe. Intentionally copyable.

namespace Quillmere::Rabbit {

class Window {
public:
    // What the window asks of the deliveries' handler.
    class Asker {
    public:
        // Whether there is room for one more delivery beside those in hand.
        virtual bool room() = 0;
        // Whether a delivery of `size` bytes of body would be taken beside
        // those in hand.
        virtual bool fits(uint64_t size) = 0;

    protected:
        ~Asker() = default;
    };

    // One frame to send.
    struct Send {
        enum Kind : uint8_t {
            // Basic.Qos (never global) with `count`: for the subscriptions
            // sent after it.
            qos,
            // Basic.Consume of subscription `slot`, whose prefetch count is
            // `count` (0: no limit).
            subscribe,
            // Basic.Cancel of subscription `slot`; its answer is awaited
            // (`answered`: the window hears cancelled()) except in a stop,
            // which awaits none.
            cancel,
        };
        Kind kind;
        uint16_t count = 0;
        uint64_t slot = 0;
        bool answered = true;
    };
    using Sends = std::vector<Send>;

    // How a delivery announced is taken.
    enum class Take : uint8_t {
        // Taken: with nothing in hand, or it fits, or in a stop.
        take,
        // Taken without fitting: the queue has delivered it before (one
        // given back here, or one a quorum queue counts), and no other
        // taken so is in hand (see consumer.h).
        beyond,
        // Given back unread, the window narrowed first.
        giveBack,
    };

    // The most subscriptions of the channel that the broker may count at
    // once (see "The bound").
    static constexpr size_t mostSubscriptions = 32;

    Window() = default;

    // The prefetch count (0: no limit) for the subscriptions made from now on.
    void prefetch(uint16_t count) { _prefetch = count; }
    uint16_t prefetch() const { return _prefetch; }

    // Whether the queue itself counts deliveries (a quorum queue, whose
    // count a redelivery carries): only then is a count taken as the
    // queue's word. False until told.
    void counting(bool counts) { _counting = counts; }

    // Opens the window (closed: nothing); its first subscription unless it
    // has one. Nothing once stopped.
    void open(Sends& out);
    // Stops: every subscription cancelled at once, none awaited.
    void stop(Sends& out);
    bool stopped() const { return _stopped; }

    // A delivery of `size` bytes of body is on its way, `redelivered` as
    // the broker flags it, `counted` when it carries a delivery count above
    // 0 (x-delivery-count): how it is taken. Asks fits() where others are
    // in hand.
    Take announced(uint64_t size, bool redelivered, bool counted, Asker& asker, Sends& out);
    // The delivery announced last has come whole through subscription
    // `slot` under `tag`, taken as `how`: in hand until it ends (one given
    // back too, until its reject).
    void arrived(uint64_t slot, uint64_t tag, Take how);
    // The handler has taken it: with room, the window widens.
    void taken(Asker& asker, Sends& out);

    // Delivery `tag` ends: cancels to send before its end (its subscription,
    // where it must not bring the next), and the handler's room where it was
    // asked (for ended()).
    std::optional<bool> ending(uint64_t tag, Asker& asker, Sends& out);
    // After the end's frame: widens when nothing is left in hand, or
    // (`mayWiden`) there is room (`room`, where ending() asked it).
    void ended(bool mayWiden, std::optional<bool> room, Asker& asker, Sends& out);
    // Delivery `tag` in hand is set aside (its copy goes back to the queue
    // in its place): narrows to the others in hand, its own subscription
    // included (alone in hand: nothing).
    void setAside(uint64_t tag, Sends& out);
    // Widens by one where the rules let it (the handler's own time): a
    // subscription of one delivery, or, where the window would reach the
    // prefetch count, or the subscription would be the 32nd counted and
    // room has not been short, the last one, with the rest of the prefetch
    // count (none without a limit): the window is lifted. Nothing while 32
    // are counted.
    void widen(Asker& asker, Sends& out);

    // The broker has confirmed subscription `slot`: false when it was
    // cancelled on its way.
    bool confirmed(uint64_t slot);
    // The broker has answered the cancel of subscription `slot`: it brings
    // nothing more.
    void cancelled(uint64_t slot);
    // The broker has cancelled subscription `slot` itself (its queue is
    // gone): true the first time a live one goes so outside a stop (the
    // handler hears it), when the rest are cancelled.
    bool dropped(uint64_t slot, Sends& out);

    // Deliveries in hand.
    unsigned long active() const { return _active; }
    // The window in force: the deliveries in hand plus what the live
    // subscriptions may still bring; 0 while lifted.
    unsigned long window() const { return current().value_or(0); }
    // Live subscriptions, and the oldest confirmed one (0: none).
    size_t subscriptions() const { return _slots.size(); }
    // The subscriptions the broker may count as the channel's consumers of
    // the queue (see "The bound"): the live ones, and the cancelled ones
    // with deliveries in hand or one possibly on its way.
    size_t counted() const { return _slots.size() + _cancelled.size(); }
    uint64_t oldestConfirmed() const;
    // The prefetch count last sent (Basic.Qos), if any.
    std::optional<uint16_t> sentQos() const { return _sentQos; }
    // The rule (see consumer.h): open, not stopped and the queue not gone,
    // something always brings the next delivery: one in hand, or a
    // subscription live or on its way.
    bool keepsRule() const { return !_open || _stopped || _lost || _active > 0 || !_slots.empty(); }

private:
    // One subscription: the deliveries it may have in hand at once (0: no
    // limit), and those of them in hand.
    struct Slot {
        uint16_t prefetch = 0;
        unsigned long held = 0;
        bool confirmed = false;
    };

    // A subscription cancelled that the broker may still count: its
    // deliveries in hand, and whether one may still come (cancelled while
    // it had room, and the answer has not come).
    struct Cancelled {
        unsigned long held = 0;
        bool mayBring = false;
    };

    bool drawing() const { return _open && !_stopped; }
    // Where the prefetch count lifts the window (without one, only the
    // bound does).
    unsigned long liftAt() const { return _prefetch != 0 ? _prefetch : ~0UL; }
    // What the live subscriptions may still bring; nullopt: no limit.
    std::optional<unsigned long> room() const;
    // The deliveries in hand plus room(); nullopt while lifted.
    std::optional<unsigned long> current() const;
    // Adds a subscription with prefetch `count` (0: no limit).
    void add(uint16_t count, Sends& out);
    // Cancels one (out of the window at once, still counted by the broker
    // while it may be); the next one. `ending`: a delivery of it whose end
    // follows the cancel at once, no longer counted in its deliveries in
    // hand (while the broker reads the cancel it is still unsettled).
    std::map<uint64_t, Slot>::iterator cancel(std::map<uint64_t, Slot>::iterator slot, Sends& out,
                                              unsigned long ending = 0);
    // A delivery in hand of cancelled subscription `number` ends.
    void settle(uint64_t number);
    // Cancels every subscription that could bring more than the deliveries
    // in hand.
    void narrow(Sends& out);
    // Whether one more may be drawn beside those in hand: not while a
    // delivery given back waits that the handler would not take now.
    bool mayDraw(Asker& asker);
    // Asks the handler for room, and remembers a no.
    bool hasRoom(Asker& asker);

    uint16_t _prefetch = 0;
    bool _counting = false;
    bool _open = false;
    bool _stopped = false;
    // A subscription was cancelled by the broker (outside a stop).
    bool _lost = false;
    unsigned long _active = 0;
    std::optional<uint16_t> _sentQos;
    // The live subscriptions by number, oldest first; a cancelled one
    // leaves at once.
    std::map<uint64_t, Slot> _slots;
    uint64_t _nextSlot = 0;
    // The cancelled subscriptions the broker may still count, by number.
    std::map<uint64_t, Cancelled> _cancelled;
    // The deliveries in hand that came through a subscription live or
    // counted, by tag, with its number.
    std::unordered_map<uint64_t, uint64_t> _from;
    // The body sizes of deliveries given back unread that have not come
    // again; forgotten once one comes that was not delivered before.
    std::vector<uint64_t> _givenBack;
    // The delivery in hand taken beyond the room there is, if any.
    std::optional<uint64_t> _beyond;
    // Room has been short since nothing was in hand: a delivery announced
    // did not fit, or the handler had no room for one more.
    bool _short = false;
};

} // namespace Quillmere::Rabbit
