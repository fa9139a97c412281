// The consumer's window (rabbit/window.h) without a broker: a model of the
// broker and of the channel between them takes what the window says to
// send, and the window takes the model's frames and the handler's ends in
// random orders (a link that delays either way, held confirms, a handler
// that ends deliveries in every way, hand-on copies to a queue with a
// length limit, another consumer's channel closing, a stop). After every
// event the rule of rabbit/consumer.h holds, the window counts what is in
// hand, at most one delivery is in hand beyond the room there is, and no
// more than the prefetch count is in hand; with room and requests in the
// queue, something always brings the next (the queue drains once the
// handler has room). And, after every step of the broker or the consumer,
// no more than 32 subscriptions of the channel are in the broker's count
// of the queue's consumers: those live and those cancelled whose
// deliveries are not settled yet (see rabbit/window.h).

#include "rabbit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::Rabbit::Window;

namespace {

// A message as the queue holds it.
struct Message {
    uint64_t id = 0;
    uint64_t size = 0;
    // The queue's own count of earlier deliveries (a quorum queue's).
    uint32_t count = 0;
    bool redelivered = false;
    // The client wrote an x-delivery-count of its own.
    bool written = false;
};

// A frame from the consumer to the broker, read in order.
struct Up {
    enum Kind { qos, consume, cancel, ack, reject, close } kind;
    uint64_t slot = 0;
    uint16_t count = 0;
    bool answered = true;
    uint64_t tag = 0;
    bool requeue = false;
};

// A frame from the broker to the consumer, read in order.
struct Down {
    enum Kind { consumeOk, cancelOk, deliver } kind;
    uint64_t slot = 0;
    uint64_t tag = 0;
    Message message{};
};

// How a run's handler and queue behave, when a test sets it: the prefetch
// count, how often the handler has room and takes a delivery announced,
// how often it keeps a delivery a while longer where it could end it, and
// how many requests wait in the queue before the window opens.
struct Profile {
    uint16_t prefetch = 0;
    double room = 0;
    double fits = 0;
    double keep = 0;
    int waiting = 0;
};

// The most subscriptions of one channel that the broker may count as
// consumers of the queue at once (see rabbit/window.h).
constexpr size_t subscriptionBound = 32;

// One run: a broker with one queue, one channel, and a consumer's window
// with its handler, driven by a seeded generator.
class Model : public Window::Asker {
public:
    // A run whose profile the seed picks.
    explicit Model(uint64_t seed) : _random(seed), _seed(seed)
    {
        _quorum = chance(0.5);
        static constexpr uint16_t prefetches[] = {0, 1, 2, 3, 5, 8, 100};
        _prefetch = prefetches[pick(std::size(prefetches))];
        static constexpr double rooms[] = {0.1, 0.5, 0.9};
        _pRoom = rooms[pick(std::size(rooms))];
        static constexpr double fit[] = {0.2, 0.7, 1.0};
        _pFits = fit[pick(std::size(fit))];
        // A queue that refuses what is published beyond six waiting.
        if (chance(0.3)) _maxLength = 6;
        _window.prefetch(_prefetch);
        _window.counting(_quorum);
    }

    // A run of `profile`, the rest picked by the seed.
    Model(uint64_t seed, Profile const& profile) : Model(seed)
    {
        _prefetch = profile.prefetch;
        _pRoom = profile.room;
        _pFits = profile.fits;
        _pKeep = profile.keep;
        _waiting = profile.waiting;
        _window.prefetch(_prefetch);
    }

    // The most subscriptions the broker counted for the channel at once.
    size_t mostSubscriptions() const { return _mostSubscriptions; }

    // Runs `steps` random events, then gives the handler room and checks
    // that the queue drains (unless the run stopped); false on the first
    // fault, which failure() describes.
    bool run(int steps)
    {
        if (_waiting > 0) {
            for (int i = 0; i < _waiting; ++i) publish();
        } else {
            // As the seeds of the cases found drew it.
            for (int i = 0; i < 8 + static_cast<int>(pick(8)); ++i, ++_waiting) publish();
        }
        Window::Sends sends;
        _window.open(sends);
        send(sends);
        for (int step = 0; step < steps && _fault.empty() && !_closed; ++step) {
            random();
            bound();
        }
        if (!_fault.empty()) return false;
        return drain();
    }

    std::string failure() const
    {
        std::ostringstream text;
        text << "seed " << _seed << " (" << (_quorum ? "quorum" : "classic") << ", prefetch " << _prefetch
             << ", " << _waiting << " waiting at first"
             << ", room " << _pRoom << ", fits " << _pFits << ", length limit " << _maxLength << "): " << _fault
             << "\nlast events:";
        for (std::string const& event : _trace) text << "\n  " << event;
        return text.str();
    }

    // Window::Asker: random answers, until the handler has room for good.
    bool room() override { return _liveness || chance(_pRoom); }
    bool fits(uint64_t) override { return _liveness || chance(_pFits); }

private:
    // A delivery in the handler's hand.
    struct Held {
        uint64_t id = 0;
        bool beyond = false;
        // Set aside: its copy waits for the cancels (0), is out (1), or was
        // refused (2: in hand as before).
        int aside = -1;
    };

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(_random) < p; }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_random); }

    void note(std::string event)
    {
        _trace.push_back(std::move(event));
        if (_trace.size() > 40) _trace.erase(_trace.begin());
    }

    void fail(std::string const& what)
    {
        if (_fault.empty()) _fault = what;
    }

    // One random event among those possible now.
    void random()
    {
        for (;;) {
            switch (pick(9)) {
            case 0:
            case 1:
                if (_up.empty()) continue;
                return broker();
            case 2:
            case 3:
                if (_down.empty()) continue;
                return client();
            case 4:
            case 5:
                if (_held.empty()) continue;
                return handle();
            case 6:
                if (chance(0.5)) return publish();
                return takeOrReturn();
            case 7: {
                if (!chance(0.2)) continue;
                note("widen");
                Window::Sends sends;
                _window.widen(*this, sends);
                send(sends);
                return check();
            }
            case 8:
                if (_window.stopped() || !chance(0.01)) continue;
                return stop();
            }
        }
    }

    // The broker reads one frame of the consumer's.
    void broker()
    {
        Up const up = _up.front();
        _up.pop_front();
        switch (up.kind) {
        case Up::qos:
            _qos = up.count;
            break;
        case Up::consume:
            if (_qos != up.count) fail("subscription " + std::to_string(up.slot) + " meant for prefetch " +
                                       std::to_string(up.count) + " got " + std::to_string(_qos));
            _consumers[up.slot] = Consumer{_qos, 0};
            _down.push_back({Down::consumeOk, up.slot});
            break;
        case Up::cancel:
            _consumers.erase(up.slot);
            if (up.answered) _down.push_back({Down::cancelOk, up.slot});
            break;
        case Up::ack:
        case Up::reject: {
            auto const found = _unacked.find(up.tag);
            if (found == _unacked.end()) return fail("unknown delivery tag " + std::to_string(up.tag));
            auto consumer = _consumers.find(found->second.slot);
            if (consumer != _consumers.end() && consumer->second.unacked > 0) --consumer->second.unacked;
            if (--_unsettled[found->second.slot] == 0) _unsettled.erase(found->second.slot);
            Message message = found->second.message;
            _unacked.erase(found);
            if (up.kind == Up::ack || !up.requeue) {
                if (!_done.insert(message.id).second) fail("message " + std::to_string(message.id) + " ended twice");
            } else {
                requeue(message);
            }
            break;
        }
        case Up::close:
            // What the channel still had goes back to the queue.
            for (auto& [tag, delivery] : _unacked) requeue(delivery.message);
            _unacked.clear();
            _unsettled.clear();
            _consumers.clear();
            _closed = true;
            return;
        }
        dispatch();
    }

    void requeue(Message message)
    {
        message.redelivered = true;
        if (_quorum) ++message.count;
        _queue.push_front(message);
    }

    // The broker hands out what waits to subscriptions with room.
    void dispatch()
    {
        while (!_queue.empty()) {
            std::vector<uint64_t> open;
            for (auto const& [slot, consumer] : _consumers) {
                if (consumer.prefetch == 0 || consumer.unacked < consumer.prefetch) open.push_back(slot);
            }
            if (open.empty()) return;
            uint64_t const slot = open[pick(open.size())];
            ++_consumers[slot].unacked;
            uint64_t const tag = ++_nextTag;
            Message const message = _queue.front();
            _queue.pop_front();
            _unacked[tag] = Delivery{message, slot};
            ++_unsettled[slot];
            _down.push_back({Down::deliver, slot, tag, message});
        }
    }

    // The consumer reads one frame of the broker's.
    void client()
    {
        Down const down = _down.front();
        _down.pop_front();
        Window::Sends sends;
        switch (down.kind) {
        case Down::consumeOk:
            note("consume-ok " + std::to_string(down.slot));
            _window.confirmed(down.slot);
            break;
        case Down::cancelOk:
            note("cancel-ok " + std::to_string(down.slot));
            _gone.insert(down.slot);
            _window.cancelled(down.slot);
            if (--_cancels == 0) {
                // The copies of deliveries set aside go out now.
                for (auto& [tag, held] : _held) {
                    if (held.aside == 0) copy(held);
                }
            }
            break;
        case Down::deliver: {
            // The channel has forgotten the subscription: back to the queue.
            if (_gone.count(down.slot) != 0) {
                note("deliver " + std::to_string(down.tag) + " on gone " + std::to_string(down.slot));
                _up.push_back({Up::reject, 0, 0, true, down.tag, true});
                break;
            }
            Message const& message = down.message;
            bool const counted =
                message.redelivered && (_quorum ? message.count > 0 : message.written);
            Window::Take const how =
                _window.announced(message.size, message.redelivered, counted, *this, sends);
            send(sends);
            _window.arrived(down.slot, down.tag, how);
            note("deliver " + std::to_string(down.tag) + " (message " + std::to_string(message.id) + ", size " +
                 std::to_string(message.size) + (message.redelivered ? ", again" : "") + ") on " +
                 std::to_string(down.slot) + ": " +
                 (how == Window::Take::take ? "taken" : how == Window::Take::beyond ? "beyond" : "given back"));
            if (how == Window::Take::giveBack) {
                _held[down.tag] = Held{message.id};
                return end(down.tag, false, true, false);
            }
            _held[down.tag] = Held{message.id, how == Window::Take::beyond};
            // A stop gives back what still comes.
            if (_window.stopped()) return end(down.tag, false, true, true);
            sends.clear();
            _window.taken(*this, sends);
            send(sends);
            break;
        }
        }
        check();
    }

    // The handler ends, sets aside or releases one delivery in hand.
    void handle()
    {
        if (chance(_pKeep)) return;
        auto held = _held.begin();
        std::advance(held, pick(_held.size()));
        uint64_t const tag = held->first;
        Held& h = held->second;
        if (h.aside == 0) return;
        if (h.aside == 1) {
            // The copy's fate: confirmed (released), refused (kept), lost
            // (handed on after all).
            size_t const fate = pick(3);
            if (fate == 0) return end(tag, true, false, false);
            if (fate == 1) {
                h.aside = 2;
                return;
            }
            return handOn(tag);
        }
        switch (pick(_window.stopped() ? 3 : 5)) {
        case 0:
            return end(tag, true, false, true);
        case 1:
            return end(tag, false, chance(0.5), true);
        case 2:
            return handOn(tag);
        default: {
            if (h.aside == 2) return end(tag, true, false, true);
            note("set aside " + std::to_string(tag));
            Window::Sends sends;
            _window.setAside(tag, sends);
            send(sends);
            h.aside = 0;
            if (_cancels == 0) copy(h);
            return check();
        }
        }
    }

    void handOn(uint64_t tag)
    {
        note("hand on " + std::to_string(tag));
        Window::Sends sends;
        _window.setAside(tag, sends);
        send(sends);
        end(tag, false, true, false);
    }

    // The copy of a delivery set aside goes to the queue, which refuses it
    // at its length limit.
    void copy(Held& held)
    {
        if (_maxLength != 0 && _queue.size() >= _maxLength) {
            held.aside = 2;
            return;
        }
        held.aside = 1;
        Message copy;
        copy.id = ++_nextMessage;
        copy.size = 100 + pick(5000);
        _queue.push_back(copy);
        dispatch();
    }

    // The consumer's end of a delivery: what the window says before it,
    // the frame, what it says after.
    void end(uint64_t tag, bool ack, bool requeue, bool mayWiden)
    {
        note(std::string(ack ? "ack " : requeue ? "reject " : "drop ") + std::to_string(tag));
        Window::Sends sends;
        std::optional<bool> const room = _window.ending(tag, *this, sends);
        send(sends);
        _up.push_back({ack ? Up::ack : Up::reject, 0, 0, true, tag, requeue});
        _held.erase(tag);
        sends.clear();
        _window.ended(mayWiden, room, *this, sends);
        send(sends);
        check();
    }

    void send(Window::Sends const& sends)
    {
        for (Window::Send const& send : sends) {
            switch (send.kind) {
            case Window::Send::qos:
                note("qos " + std::to_string(send.count));
                _up.push_back({Up::qos, 0, send.count});
                break;
            case Window::Send::subscribe:
                note("consume " + std::to_string(send.slot) + " (" + std::to_string(send.count) + ")");
                _up.push_back({Up::consume, send.slot, send.count});
                break;
            case Window::Send::cancel:
                note("cancel " + std::to_string(send.slot) + (send.answered ? "" : " (no answer)"));
                _up.push_back({Up::cancel, send.slot, 0, send.answered});
                if (send.answered) ++_cancels;
                // Forgotten at once by the channel.
                else _gone.insert(send.slot);
                break;
            }
        }
    }

    void publish()
    {
        Message message;
        message.id = ++_nextMessage;
        message.size = chance(0.3) ? 100000 + pick(1000) : 100 + pick(5000);
        message.written = chance(0.3);
        if (_maxLength != 0 && _queue.size() >= _maxLength) return;
        note("publish " + std::to_string(message.id));
        _queue.push_back(message);
        dispatch();
    }

    // Another consumer of the queue takes a few, or its channel closes and
    // they all come back at once.
    void takeOrReturn()
    {
        if (_elsewhere.empty() || (chance(0.5) && !_queue.empty())) {
            for (int i = 0; i < 4 && !_queue.empty(); ++i) {
                _elsewhere.push_back(_queue.front());
                _queue.pop_front();
            }
            return;
        }
        note("another consumer's channel closes: " + std::to_string(_elsewhere.size()) + " back");
        for (auto message = _elsewhere.rbegin(); message != _elsewhere.rend(); ++message) requeue(*message);
        _elsewhere.clear();
        dispatch();
    }

    void stop()
    {
        note("stop");
        Window::Sends sends;
        _window.stop(sends);
        send(sends);
        check();
    }

    // What holds after every event.
    void check()
    {
        if (!_window.keepsRule()) fail("nothing brings the next delivery");
        if (_window.active() != _held.size()) {
            fail("the window counts " + std::to_string(_window.active()) + " in hand, the handler holds " +
                 std::to_string(_held.size()));
        }
        size_t beyond = 0;
        for (auto const& [tag, held] : _held) beyond += held.beyond ? 1 : 0;
        if (beyond > 1) fail(std::to_string(beyond) + " in hand beyond the room there is");
        if (_prefetch != 0 && _held.size() > _prefetch) {
            fail(std::to_string(_held.size()) + " in hand, above the prefetch count");
        }
        // A stop is complete: the channel closes.
        if (_window.stopped() && _held.empty() && _window.subscriptions() == 0 && _cancels == 0 && !_closing) {
            _closing = true;
            _up.push_back({Up::close});
        }
    }

    // The broker's count of the channel's consumers of the queue: every
    // subscription live, and every one cancelled whose deliveries it has
    // not all had back (acknowledged or rejected) yet. A channel that goes
    // returns their deliveries in the order of that count, which on some
    // brokers is the same on every node of a cluster only up to 32.
    void bound()
    {
        size_t counted = _consumers.size();
        for (auto const& [slot, unsettled] : _unsettled) counted += _consumers.count(slot) == 0 ? 1 : 0;
        _mostSubscriptions = std::max(_mostSubscriptions, counted);
        if (counted > subscriptionBound) {
            fail(std::to_string(counted) + " subscriptions of the channel in the broker's count (" +
                 std::to_string(_consumers.size()) + " live), " + std::to_string(_unacked.size()) +
                 " deliveries unsettled");
        }
    }

    // The handler has room from now on and ends what it holds; the queue
    // must drain, or the consumer must have stopped.
    bool drain()
    {
        _liveness = true;
        for (int step = 0; step < 200000 && _fault.empty() && !_closed; ++step) {
            bound();
            if (!_up.empty() && (chance(0.5) || (_down.empty() && _held.empty()))) {
                broker();
            } else if (!_down.empty() && (chance(0.5) || _held.empty())) {
                client();
            } else if (!_held.empty()) {
                auto held = _held.begin();
                std::advance(held, pick(_held.size()));
                if (held->second.aside == 0) {
                    // Waits for its cancels: something else must move.
                    if (_up.empty() && _down.empty()) fail("a copy waits for cancels that never come");
                    continue;
                }
                end(held->first, true, false, held->second.aside != 1);
            } else {
                break;
            }
        }
        bound();
        if (!_fault.empty()) return false;
        if (!_window.stopped() && !_queue.empty()) {
            fail(std::to_string(_queue.size()) + " waiting in the queue, nothing in flight, " +
                 std::to_string(_window.subscriptions()) + " subscriptions, " + std::to_string(_consumers.size()) +
                 " at the broker, window " + std::to_string(_window.window()));
        }
        return _fault.empty();
    }

    struct Consumer {
        uint16_t prefetch = 0;
        unsigned long unacked = 0;
    };
    struct Delivery {
        Message message;
        uint64_t slot = 0;
    };

    std::mt19937_64 _random;
    uint64_t _seed;
    bool _quorum = false;
    uint16_t _prefetch = 0;
    double _pRoom = 0;
    double _pFits = 0;
    size_t _maxLength = 0;
    double _pKeep = 0;
    int _waiting = 0;
    size_t _mostSubscriptions = 0;
    bool _liveness = false;
    Window _window;
    // The channel, each way.
    std::deque<Up> _up;
    std::deque<Down> _down;
    // The broker's side.
    std::deque<Message> _queue;
    std::vector<Message> _elsewhere;
    uint16_t _qos = 0;
    std::map<uint64_t, Consumer> _consumers;
    std::map<uint64_t, Delivery> _unacked;
    // The deliveries not settled yet, by subscription.
    std::map<uint64_t, unsigned long> _unsettled;
    std::set<uint64_t> _done;
    uint64_t _nextTag = 0;
    uint64_t _nextMessage = 0;
    bool _closed = false;
    // The consumer's side.
    std::map<uint64_t, Held> _held;
    std::set<uint64_t> _gone;
    unsigned long _cancels = 0;
    bool _closing = false;
    std::string _fault;
    std::vector<std::string> _trace;
};

// Runs `runs` seeds from `first`; the first fault found, described.
std::optional<std::string> explore(uint64_t first, uint64_t runs)
{
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        Model model(seed);
        if (!model.run(200 + static_cast<int>(seed % 1800))) return model.failure();
    }
    return std::nullopt;
}

} // namespace

// Many random runs; GLIMMERANT_WINDOW_RUNS asks for more (a longer search
// outside CI).
TEST(WindowModelTest, TheRuleAndTheNextDeliveryHoldInRandomOrders)
{
    uint64_t runs = 3000;
    if (char const* more = std::getenv("GLIMMERANT_WINDOW_RUNS")) runs = std::strtoull(more, nullptr, 10);
    std::optional<std::string> const fault = explore(1, runs);
    EXPECT_FALSE(fault.has_value()) << *fault;
}

// The cases the random runs found, each by its seed: a delivery that the
// broker sent on a subscription before it read the subscription's cancel,
// past the prefetch count once the window had widened again (seed 9); two
// deliveries taken beyond the room at once, where every one the queue had
// delivered before was taken so (seed 48).
TEST(WindowModelTest, TheCasesFoundHold)
{
    for (uint64_t const seed : {9, 48}) {
        std::optional<std::string> const fault = explore(seed, 1);
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
}

// However many requests the window holds, no channel has deliveries in hand
// under more than 32 subscriptions: the broker counts a subscription as
// one of the queue's consumers while it is live, and, cancelled, until its
// deliveries are settled, and a channel that goes returns them in the
// order of that count. Prefetch counts from 100 to the largest and none,
// a handler with room always, mostly or seldom, which takes what is
// announced always, mostly or seldom, so that deliveries come, end, are
// given back, set aside and handed on in every order, with a queue that
// holds more than the window could draw. Across the runs of a case with
// room the window reaches the 32 and stays there.
TEST(WindowModelTest, NoChannelHoldsDeliveriesUnderMoreThan32Subscriptions)
{
    struct Handling {
        char const* name;
        double room;
        double fits;
        double keep;
        int waiting;
    };
    Handling const handlings[] = {{"room always", 1.0, 1.0, 0.9, 300}, {"room mostly", 0.9, 0.8, 0.8, 150},
                                  {"room seldom", 0.5, 0.3, 0.5, 80}};
    for (uint16_t const prefetch : {100, 1000, 65535, 0}) {
        for (Handling const& handling : handlings) {
            size_t most = 0;
            for (uint64_t seed = 1; seed <= 25; ++seed) {
                Model model(seed, {prefetch, handling.room, handling.fits, handling.keep, handling.waiting});
                bool const held = model.run(1500);
                most = std::max(most, model.mostSubscriptions());
                ASSERT_TRUE(held) << "prefetch " << prefetch << ", " << handling.name << ": " << model.failure();
            }
            if (handling.room > 0.8) {
                EXPECT_EQ(most, subscriptionBound) << "prefetch " << prefetch << ", " << handling.name;
            }
        }
    }
}

// Where the window widens: one subscription of one delivery more at a time
// while the handler has room, and, at the prefetch count, or at the 32nd
// subscription of the channel, whichever comes first, one that carries the
// rest of the prefetch count (no limit where the count sets none); but
// where room was short once since nothing was in hand, the 32nd brings one
// delivery like the others, and the window is not lifted. Fed straight:
// every subscription brings one delivery, and the handler has room for
// each, but for the one question of a case (then the window widens at the
// handler's own time).
TEST(WindowModelTest, TheWindowIsLiftedAtThePrefetchCountOrThe32ndSubscription)
{
    // Room, but no room at question `shortAt` (0: never).
    struct Asker : Window::Asker {
        bool room() override { return ++asked != shortAt; }
        bool fits(uint64_t) override { return true; }
        int asked = 0;
        int shortAt = 0;
    };
    struct Case {
        uint16_t prefetch;
        int shortAt;
        // The subscriptions made, the last carrying this prefetch count,
        // and the window then (0: lifted).
        size_t subscriptions;
        uint16_t last;
        unsigned long window;
    } const cases[] = {
        {1, 0, 1, 1, 0},           {2, 0, 2, 1, 0},      {20, 0, 20, 1, 0},       {31, 0, 31, 1, 0},
        {32, 0, 32, 1, 0},         {33, 0, 32, 2, 0},    {40, 0, 32, 9, 0},       {100, 0, 32, 69, 0},
        {1000, 0, 32, 969, 0},     {65535, 0, 32, 65504, 0}, {0, 0, 32, 0, 0},
        // Short once: the prefetch count still lifts it, the bound does not.
        {20, 5, 20, 1, 0},         {32, 5, 32, 1, 0},    {100, 5, 32, 1, 32},     {65535, 5, 32, 1, 32},
        {0, 5, 32, 1, 32},
    };
    for (Case const& c : cases) {
        Asker asker;
        asker.shortAt = c.shortAt;
        Window window;
        window.prefetch(c.prefetch);
        Window::Sends sends;
        window.open(sends);
        std::vector<Window::Send> subscribed;
        uint64_t tag = 0;
        // Each subscription made brings its delivery, until the window is
        // lifted or no more come.
        for (size_t next = 0; next < sends.size() && tag < 200; ++next) {
            Window::Send const send = sends[next];
            if (send.kind != Window::Send::subscribe) continue;
            subscribed.push_back(send);
            if (window.window() == 0) break;
            Window::Sends more;
            Window::Take const how = window.announced(100, false, false, asker, more);
            ASSERT_EQ(how, Window::Take::take);
            window.arrived(send.slot, ++tag, how);
            window.taken(asker, more);
            if (more.empty()) window.widen(asker, more);
            sends.insert(sends.end(), more.begin(), more.end());
        }
        ASSERT_FALSE(subscribed.empty()) << c.prefetch;
        EXPECT_EQ(subscribed.size(), c.subscriptions) << "prefetch " << c.prefetch << ", short at " << c.shortAt;
        EXPECT_EQ(subscribed.back().count, c.last) << "prefetch " << c.prefetch << ", short at " << c.shortAt;
        for (size_t i = 0; i + 1 < subscribed.size(); ++i) {
            EXPECT_EQ(subscribed[i].count, 1) << "prefetch " << c.prefetch << ", short at " << c.shortAt;
        }
        EXPECT_EQ(window.window(), c.window) << "prefetch " << c.prefetch << ", short at " << c.shortAt;
    }
}
