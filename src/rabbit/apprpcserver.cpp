#include "rabbit/apprpcserver.h"

#include "rabbit/appcall.h"
#include "rabbit/logline.h"

#include "amqp/envelope.h"
#include "amqp/message.h"
#include "amqp/metadata.h"
#include "amqp/numericfield.h"
#include "amqp/table.h"
#include "event/handler.h"
#include "event/watcher.h"
#include "toolbox/memory.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmere::Rabbit::App {

namespace {

// A delivery as it crosses to the main loop, and as it goes back to the
// queue should it be handed on: its properties, exchange, routing key and
// body, owned, and never changed once made (both threads read it).
struct Delivery {
    AMQP::MetaData properties;
    std::string exchange;
    std::string routingKey;
    std::shared_ptr<std::string const> body;
};

// A request's body as it came, on the process's count until whoever keeps
// it lets it go (the request has begun and parsed it, or ended): held for a
// request that has not begun, which another request judged by itself does
// not count against it (toolbox/memory.h).
struct HeldBody {
    explicit HeldBody(std::string body)
        : text(std::move(body)), held(Quillmere::Toolbox::Memory::counted(text.capacity()))
    {
    }

    std::string const text;
    Quillmere::Toolbox::Memory::ForRequests held;
};

// An answer as it crosses to the broker thread, with what the log says of
// its request.
struct Answer {
    AMQP::MetaData properties;
    std::string body;
    int code = 0;
    std::string note;
    // Its body, held for its request until it is published: another
    // request judged by itself does not count it (toolbox/memory.h).
    Quillmere::Toolbox::Memory::ForRequests held;
};

// What the two threads share of one request: the flag that tells the main
// loop's work that the request has ended without it (set on the broker
// thread, read on any), its deadline as its alarm watches it (set where
// the alarm is set, read on any: Call::due), whether the handler has begun
// its work (set on the main loop's thread, read on any), and whom the main
// loop's thread tells that the request has ended (that thread only).
struct Ticket {
    std::atomic<bool> abandoned{false};
    Call::Due due{std::chrono::steady_clock::time_point::max()};
    std::atomic<bool> begun{false};
    std::function<void()> whenAbandoned;
};

// The part of a request's time within which its work must begin, or it
// goes back to the queue for any consumer: the rest is left for the build.
constexpr double beginWithin = 0.5;

// Milliseconds since 1970 on the wall clock, which all daemons of a queue
// share (unlike their steady clocks).
int64_t wallMilliseconds(std::chrono::system_clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// When a request was first delivered to a consumer of its queue: the time
// its copy carries when it was handed on before (never later than now: a
// sender's own header cannot lengthen its time), else `arrival`, this
// delivery's. On the steady clock, and whether it was handed on before.
std::pair<std::chrono::steady_clock::time_point, bool> firstDelivery(AMQP::MetaData const& properties,
                                                                     std::chrono::steady_clock::time_point arrival)
{
    if (!properties.hasHeaders() || !properties.headers().contains(FIRSTDELIVERYHEADER)) return {arrival, false};
    AMQP::Field const& field = properties.headers().get(FIRSTDELIVERYHEADER);
    if (!field.isInteger()) return {arrival, false};
    auto const steady = std::chrono::steady_clock::now();
    int64_t const now = wallMilliseconds(std::chrono::system_clock::now());
    // A timestamp ('T'), as AMQP's own, counts seconds; every other integer
    // kind milliseconds. Either, later than now, counts as now (a second
    // still to come as now itself, not as the start of the second now lies
    // in, which would take up to a second from the request's time).
    int64_t const first =
        field.typeID() == 'T'
            ? (static_cast<uint64_t>(field) > static_cast<uint64_t>(now / 1000)
                   ? now
                   : static_cast<int64_t>(static_cast<uint64_t>(field) * 1000))
            : std::min<int64_t>(static_cast<int64_t>(field), now);
    // Far in the past is past the deadline all the same; the difference
    // stays within the clock's range.
    int64_t const ago = std::min<int64_t>(now - first, int64_t(1) << 40);
    return {steady - std::chrono::milliseconds(ago), true};
}

} // namespace

class RpcServer::Relay : public Rpc::Server::Handler {
public:
    explicit Relay(RpcServer* owner) : _owner(owner), _line(std::make_shared<Line>(this, owner)) {}
    Relay(Relay const&) = delete;
    Relay& operator=(Relay const&) = delete;
    // After the broker thread has ended: what is still in hand was never
    // answered (the main loop was ended from outside).
    ~Relay()
    {
        lose();
        _line->relay = nullptr;
    }

    // Rpc::Server::Handler, on the broker thread: handed to the main loop,
    // where the handler gets no server (it is this thread's).
    void onStarted(Rpc::Server*, std::string_view const& queue) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        RpcServer* owner = _owner;
        _owner->toLoop([owner, name = std::string(queue)] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onStarted(nullptr, name);
        });
    }

    bool onAnnounced(Rpc::Server*, uint64_t size) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        return _owner->onAnnounced(size);
    }

    bool onRoom(Rpc::Server*) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        return _owner->onRoom();
    }

    void onCalled(Rpc::Server* server, AMQP::Message const& message, Rpc::Callback& callback) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        uint64_t const number = ++_last;
        // Weighed before anything else holds it.
        Pending entry(callback, _owner->onArrived(message));
        std::shared_ptr<Delivery const> delivery;
        try {
            entry.name =
                Rabbit::Internal::requestName(message.hasCorrelationID() ? &message.correlationID() : nullptr);
            entry.ticket = std::make_shared<Ticket>();
            delivery = copy(server, message);
            entry.delivery = delivery;
        } catch (std::exception const& error) {
            // No memory for its copy: this request fails alone, the
            // connection and the others go on.
            return finish(entry, Ending::failed, nullptr, error.what());
        }
        // The right to answer is gone already: it ends here, unread.
        if (_gone) return finish(entry, Ending::gone, nullptr);
        // Its time counts from its first delivery to any consumer of the
        // queue, however often it was handed on.
        auto const [first, handedOn] = firstDelivery(message, callback.arrival());
        entry.first = first;
        std::shared_ptr<Ticket> const ticket = entry.ticket;
        Pending& pending = _pending.emplace(number, std::move(entry)).first->second;
        if (_line->seconds != 0) {
            // Its time had gone before it came again: answered with the
            // deadline's problem, never built.
            if (!watched(number, pending, first + std::chrono::seconds(_line->seconds), _line->problem)) return;
            // One whose work has not begun within half of its time goes back
            // to the queue, where another consumer may have the time for it;
            // once only, and it keeps its deadline.
            if (!handedOn) {
                pending.beginBy = std::make_unique<Alarm>(this, number, Ending::givenBack);
                pending.beginBy->start(_owner->brokerLoop()->loop(),
                                       beginWithin * _line->seconds - since(first));
            }
        }
        offer(number, std::move(delivery), ticket, callback.arrival());
    }

    // Hands request `number` to the main loop, where its work begins in its
    // turn unless it has ended before.
    void offer(uint64_t number, std::shared_ptr<Delivery const> delivery, std::shared_ptr<Ticket> const& ticket,
               std::chrono::steady_clock::time_point arrival)
    {
        RpcServer* owner = _owner;
        std::shared_ptr<Line> line = _line;
        auto const found = _pending.find(number);
        uint64_t const weight = found != _pending.end() ? found->second.weight : 0;
        bool const first = _owner->goesFirst(weight);
        bool const handed = _owner->toLoop([owner, number, delivery, line, ticket, arrival, weight]() mutable {
            EVENT_ON_LOOP_THREAD(owner->loop());
            // Handed to the handler, its work begins (unless the handler
            // holds it, Call::hold).
            ticket->begun = true;
            // Ended while it waited here: its deadline, the right to
            // answer gone, or given back. It is not begun.
            if (ticket->abandoned.load()) return;
            // The call holds the delivery from now on, this task nothing of
            // it: its work may free the body once it has begun and parsed it.
            Delivery const& request = *delivery;
            Rpc::Callback answer(
                std::make_shared<Remote>(line, number, arrival, ticket, std::move(delivery), weight));
            // Asked to stop before it got here: not begun, back to the
            // queue unread, as the consumer gives back what comes after
            // its stop.
            if (owner->_stopping) {
                answer.requeue();
                return;
            }
            // The handler's copy refers to the body, which lives while the
            // call holds it (until its work begins) or the handler does.
            AMQP::Message copy(request.exchange, request.routingKey);
            static_cast<AMQP::MetaData&>(copy) = request.properties;
            std::string const& body = *request.body;
            copy.setBodySize(body.size());
            // One piece: the message refers to the request's body.
            if (!body.empty()) copy.append(body.data(), body.size());
            call(owner, copy, answer);
        }, first);
        // The main loop has ended: nobody will answer, the broker has it back.
        if (!handed) end(number, Ending::requeued);
    }

    void onStopped(Rpc::Server*) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        RpcServer* owner = _owner;
        _owner->toLoop([owner] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onStopped(nullptr);
        });
    }

    // The server's channel failed, or the broker cancelled its
    // subscription: the deliveries in hand can no longer be acknowledged
    // (the broker takes them back with the channel, or has dropped them
    // with their queue), so they end now, as with a lost connection, and
    // not behind the deliveries that still wait for the main loop; the
    // connection closes, out of the channel's own callback, and run() ends
    // with a failure. The handler hears of it afterwards on its thread.
    void onError(Rpc::Server*, char const* message) override
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        std::string text(message != nullptr ? message : "");
        forbid();
        _owner->fail();
        _owner->onError(("RPC server error: " + text).c_str());
        lose();
        RpcServer* owner = _owner;
        _owner->toBroker([owner] { owner->connection()->close(false); });
        _owner->toLoop([owner, text = std::move(text)] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            static_cast<Rpc::Server::Handler*>(owner)->onError(nullptr, text.c_str());
        });
    }

    // See RpcServer::deadlines(); before the broker thread runs.
    void deadlines(unsigned seconds, std::string problem)
    {
        _line->seconds = seconds;
        _line->problem = std::move(problem);
    }

    // The right to answer is gone (the connection lost, the server's
    // channel closed): every request in hand ends unanswered, and any that
    // comes later too.
    void lose()
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        // In the order they came, each with its line; but first every flag,
        // so that the main loop begins none of them while the lines are
        // written.
        forbid();
        std::map<uint64_t, Pending> pending;
        pending.swap(_pending);
        for (auto& [number, entry] : pending) finish(entry, Ending::gone, nullptr);
    }

    // The first step of lose(), for whoever must say more before the lines:
    // from now on the main loop begins no request in hand, nor any that
    // comes later.
    void forbid()
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        _gone = true;
        for (auto& [number, entry] : _pending) entry.ticket->abandoned = true;
    }

private:
    // How a request ends (see the header; givenBack: its work did not
    // begin in time, back to the queue unread, without a line (handed on
    // where it can be, see handOn()); handedOn: its copy is in the queue;
    // failed: no memory for its copy, or the handler threw, answered with
    // the text; invalid: the handler refused it, its "invalid RPC call"
    // line).
    enum class Ending { answered, requeued, expired, gone, givenBack, handedOn, failed, invalid };

    // Where a request in hand stands: its work on the main loop's side
    // (waiting, held or begun), or its copy on its way to the queue, when
    // only the copy's fate or the end of the right to answer ends it.
    enum class Stage { inHand, handingOn };

    // Fires on the broker thread at a request's deadline (expired) or when
    // its work should have begun (givenBack).
    class Alarm : public Event::TimerHandler {
    public:
        Alarm(Relay* relay, uint64_t number, Ending ending)
            : _relay(relay), _number(number), _ending(ending), _timer(this, 0.0)
        {
        }
        // Counted from now (the watcher refreshes the loop's time), so it
        // never fires before the time on the steady clock that Call::due
        // tells the main loop.
        void start(struct ev_loop* loop, double seconds)
        {
            _timer.set(std::max(0.0, seconds));
            _timer.start(loop);
        }
        // Ends the request (and this object with it), unless its work has
        // begun in time.
        void onExpired() override { _relay->alarm(_number, _ending); }

    private:
        Relay* _relay;
        uint64_t _number;
        Ending _ending;
        Event::TimerWatcher _timer;
    };

    // A request in hand, not ended yet.
    struct Pending {
        Pending(Rpc::Callback const& callback, uint64_t weight) : callback(callback), weight(weight) {}
        // The server's callback of the delivery.
        Rpc::Callback callback;
        // What onArrived() weighed it, given back by onEnded().
        uint64_t weight;
        std::shared_ptr<Ticket> ticket;
        // How the log names it.
        std::string name;
        // The delivery, kept until its work begins, to hand it on; then
        // its properties alone, to hand it back with the handler's text.
        std::shared_ptr<Delivery const> delivery;
        std::shared_ptr<AMQP::MetaData const> properties;
        // Its first delivery to any consumer of the queue.
        std::chrono::steady_clock::time_point first;
        // Its deadline and the deadline's problem, when it has one.
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        std::string problem;
        std::unique_ptr<Alarm> timer;
        // When its work should have begun, when it has a deadline.
        std::unique_ptr<Alarm> beginBy;
        Stage stage = Stage::inHand;
    };

    // What the main loop's callbacks reach the relay through; the relay
    // pointer is cleared when the relay goes (on the main loop's thread,
    // after the broker thread has ended), the owner stays as long.
    // `seconds` and `problem` are the deadline every request gets at its
    // arrival (RpcServer::deadlines), set before the broker thread runs.
    struct Line {
        Line(Relay* relay, RpcServer* owner) : relay(relay), owner(owner) {}
        Relay* relay;
        RpcServer* owner;
        unsigned seconds = 0;
        std::string problem;
    };

    // The callback and the call the handler gets on the main loop: each
    // answer goes to the broker thread, where the request ends. Main loop's
    // thread only.
    class Remote : public Rpc::Callback::Impl, public Call {
    public:
        Remote(std::shared_ptr<Line> line, uint64_t number, std::chrono::steady_clock::time_point arrival,
               std::shared_ptr<Ticket> ticket, std::shared_ptr<Delivery const> delivery, uint64_t weight)
            : Impl(arrival), _line(std::move(line)), _number(number), _ticket(std::move(ticket)),
              _delivery(std::move(delivery)), _weight(weight)
        {
        }

        // Unanswered: the request is answered empty, as the server's own
        // callback answers one that goes unanswered.
        ~Remote() override
        {
            if (_answered) return;
            try {
                hand([](Relay* relay, uint64_t number) { relay->answer(number, Answer()); });
            } catch (...) {
                // No memory to hand it over: the request ends at its
                // deadline, or with the connection.
            }
        }

        // Answered once the answer is on its way: an answer that could not
        // be made (no memory for its copy) leaves the request to a later one.
        bool publish(AMQP::Envelope const& envelope, int code, std::string_view note) override
        {
            if (_answered) return false;
            auto answer = std::make_shared<Answer>();
            answer->properties = envelope;
            if (envelope.bodySize() > 0) answer->body.assign(envelope.body(), envelope.bodySize());
            answer->code = code;
            answer->note = note;
            answer->held = Quillmere::Toolbox::Memory::ForRequests(Quillmere::Toolbox::Memory::counted(answer->body.capacity()));
            return answered([answer](Relay* relay, uint64_t number) { relay->answer(number, std::move(*answer)); });
        }

        bool publish(std::string&& body, int code, std::string_view note) override
        {
            if (_answered) return false;
            auto answer = std::make_shared<Answer>();
            answer->body = std::move(body);
            answer->code = code;
            answer->note = note;
            answer->held = Quillmere::Toolbox::Memory::ForRequests(Quillmere::Toolbox::Memory::counted(answer->body.capacity()));
            return answered([answer](Relay* relay, uint64_t number) { relay->answer(number, std::move(*answer)); });
        }

        bool requeue() override
        {
            if (_answered) return false;
            return answered([](Relay* relay, uint64_t number) { relay->end(number, Ending::requeued); });
        }

        // The handler refused the request (see RpcServer::call): its line
        // is written where it ends.
        bool invalid(std::string const& problem)
        {
            if (_answered) return false;
            return answered([problem](Relay* relay, uint64_t number) {
                relay->end(number, Ending::invalid, nullptr, problem);
            });
        }

        // App::Call.
        std::shared_ptr<std::atomic<bool> const> abandoned() const override
        {
            return std::shared_ptr<std::atomic<bool> const>(_ticket, &_ticket->abandoned);
        }

        std::shared_ptr<Due const> due() const override { return std::shared_ptr<Due const>(_ticket, &_ticket->due); }

        void whenAbandoned(std::function<void()> handler) override
        {
            EVENT_ON_LOOP_THREAD(_line->owner->loop());
            _ticket->whenAbandoned = std::move(handler);
        }

        void hold() override { _ticket->begun = false; }

        bool begin() override
        {
            // Marked first: the broker thread gives back only what it sees
            // unbegun, and whichever of the two comes second sees the other.
            _ticket->begun = true;
            // Begun, it is never handed on: neither thread needs its
            // delivery any more (the handler has what it took of it).
            _delivery.reset();
            hand([](Relay* relay, uint64_t number) { relay->begun(number); });
            return !_ticket->abandoned.load();
        }

        std::shared_ptr<std::string const> body() const override
        {
            return _delivery != nullptr ? _delivery->body : nullptr;
        }

        uint64_t weight() const override { return _weight; }

        bool handBack(std::shared_ptr<std::string const> text) override
        {
            if (_answered || text == nullptr) return false;
            return answered([text](Relay* relay, uint64_t number) { relay->handBack(number, text); });
        }

        void deadline(std::chrono::steady_clock::time_point when, std::string const& problem) override
        {
            if (_answered) return;
            // This thread goes by it at once; the broker thread's alarm
            // follows in its turn.
            _ticket->due = when;
            hand([when, problem](Relay* relay, uint64_t number) { relay->watch(number, when, problem); });
        }

    private:
        // Hands `work` over and marks the request answered.
        template <typename Work>
        bool answered(Work work)
        {
            hand(std::move(work));
            _answered = true;
            _delivery.reset();
            return true;
        }

        // Runs `work` with the relay on the broker thread, unless that
        // thread has ended (or the server gone), or the request is no longer
        // in hand as the work this call stands for (see Relay::current()).
        template <typename Work>
        void hand(Work work)
        {
            RpcServer* owner = _line->relay != nullptr ? _line->owner : nullptr;
            if (owner == nullptr) return;
            EVENT_ON_LOOP_THREAD(owner->loop());
            std::shared_ptr<Line> line = _line;
            uint64_t const number = _number;
            owner->toBroker([line, number, ticket = _ticket, work = std::move(work)]() mutable {
                if (line->relay != nullptr && line->relay->current(number, ticket)) work(line->relay, number);
            });
        }

        std::shared_ptr<Line> _line;
        uint64_t _number;
        std::shared_ptr<Ticket> _ticket;
        std::shared_ptr<Delivery const> _delivery;
        uint64_t _weight;
        bool _answered = false;
    };

    // The owned copy of a delivery: the consumer's own body when it hands
    // it over, else a copy.
    static std::shared_ptr<Delivery const> copy(Rpc::Server* server, AMQP::Message const& message)
    {
        auto delivery = std::make_shared<Delivery>();
        delivery->properties = message;
        delivery->exchange = message.exchange();
        delivery->routingKey = message.routingKey();
        std::string body = server->consumer().takeBody();
        if (body.size() != message.bodySize()) {
            body.assign(message.body() != nullptr ? message.body() : "", message.bodySize());
        }
        auto const held = std::make_shared<HeldBody>(std::move(body));
        delivery->body = std::shared_ptr<std::string const>(held, &held->text);
        return delivery;
    }

    // Hands a request to the handler on the main loop's thread, as
    // Rpc::Server::call does, except that a handler's refusal is written
    // where the request ends.
    static void call(RpcServer* owner, AMQP::Message const& request, Rpc::Callback& callback)
    {
        try {
            static_cast<Rpc::Server::Handler*>(owner)->onCalled(nullptr, request, callback);
        } catch (std::runtime_error const& error) {
            // The caller hears of the failure instead of waiting for an
            // answer that never comes; an answer given before stands.
            static_cast<Remote&>(callback.impl()).invalid(error.what());
        } catch (std::bad_alloc const& error) {
            // Out of memory for this request: it fails, not the server, and
            // never as an empty success.
            callback.fail(500, AMQP::Envelope(error.what(), std::strlen(error.what())), error.what());
        }
    }

    // The handler's answer.
    void answer(uint64_t number, Answer answer) { end(number, Ending::answered, &answer); }

    // The handler has begun the request's work: it is never handed on now.
    void begun(uint64_t number)
    {
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        if (found->second.delivery != nullptr) {
            found->second.properties = std::make_shared<AMQP::MetaData const>(found->second.delivery->properties);
        }
        found->second.delivery.reset();
        found->second.beginBy.reset();
    }

    // The handler hands request `number`, begun, back to its queue as
    // `text` (Call::handBack): handed on as one that could not begin, its
    // copy of its properties as it came and that text.
    void handBack(uint64_t number, std::shared_ptr<std::string const> text)
    {
        auto found = _pending.find(number);
        if (found == _pending.end() || found->second.stage != Stage::inHand || found->second.properties == nullptr) {
            return;
        }
        // The text is held for the request (not the process's own) until
        // its copy is in the queue.
        struct HeldText {
            std::shared_ptr<std::string const> text;
            Quillmere::Toolbox::Memory::ForRequests held;
        };
        int64_t const bytes = Quillmere::Toolbox::Memory::counted(text->capacity());
        auto const held = std::make_shared<HeldText>(HeldText{std::move(text), Quillmere::Toolbox::Memory::ForRequests(bytes)});
        auto delivery = std::make_shared<Delivery>();
        delivery->properties = *found->second.properties;
        delivery->body = std::shared_ptr<std::string const>(held, held->text.get());
        found->second.delivery = std::move(delivery);
        handOn(number, found->second);
    }

    // Whether request `number` is in hand, its work on the main loop's side
    // the one that `ticket` tells about: what a handler's call says of an
    // earlier stage (a request handed on, then kept when its copy was
    // refused) comes to nothing.
    bool current(uint64_t number, std::shared_ptr<Ticket> const& ticket) const
    {
        auto const found = _pending.find(number);
        return found != _pending.end() && found->second.stage == Stage::inHand && found->second.ticket == ticket;
    }

    // The one end of a request (see the header): once, whatever ends it.
    void end(uint64_t number, Ending ending, Answer* answer = nullptr, std::string const& problem = {})
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        auto found = _pending.find(number);
        // Ended before: what comes now goes nowhere, its line was written.
        if (found == _pending.end()) return;
        // While its copy is on its way, only the copy's fate ends it, or
        // the end of the right to answer.
        if (found->second.stage == Stage::handingOn && ending != Ending::handedOn && ending != Ending::gone) return;
        // Handed on, it stays in hand until the broker has taken its copy.
        if (ending == Ending::givenBack && !_gone && found->second.delivery != nullptr) {
            return handOn(number, found->second);
        }
        // Out of the table first: the deadline's timer may be what runs this.
        Pending entry = std::move(found->second);
        _pending.erase(found);
        finish(entry, ending, answer, problem);
    }

    // An alarm of a request: its deadline ends it; the time to begin gives
    // it back only when its work has not begun.
    void alarm(uint64_t number, Ending ending)
    {
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        // Begun in time: only its deadline watches it now.
        if (ending == Ending::givenBack && found->second.ticket->begun.load()) return;
        end(number, ending);
    }

    void finish(Pending& entry, Ending ending, Answer* answer, std::string const& problem = {})
    {
        // Whatever ends it, what it held is free again.
        _owner->onEnded(entry.weight);
        if (_gone) ending = Ending::gone;
        // The deadline was passed first, whatever the answer says: the
        // timer may not have had its turn yet.
        else if (ending == Ending::answered && std::chrono::steady_clock::now() >= entry.deadline) {
            ending = Ending::expired;
        }
        try {
            settle(entry, ending, answer, problem);
        } catch (std::exception const&) {
            // The answer could not be made (no memory for its copy): the
            // server's callback has ended the delivery and written its line.
        }
    }

    // What each way of ending does with the delivery, and its line.
    void settle(Pending& entry, Ending ending, Answer* answer, std::string const& problem)
    {
        switch (ending) {
        case Ending::answered: {
            AMQP::Envelope envelope(answer->body.data(), answer->body.size());
            static_cast<AMQP::MetaData&>(envelope) = answer->properties;
            entry.callback.fail(answer->code, envelope, answer->note);
            return;
        }
        case Ending::requeued:
            entry.callback.requeue();
            return;
        case Ending::expired:
            abandon(entry.ticket);
            entry.callback.fail(500, AMQP::Envelope(entry.problem.data(), entry.problem.size()), entry.problem);
            return;
        case Ending::gone:
            abandon(entry.ticket);
            Rabbit::Internal::logRequest(entry.name, Rpc::NOTANSWERED);
            entry.callback.requeue();
            return;
        case Ending::givenBack:
            abandon(entry.ticket);
            entry.callback.requeue();
            return;
        case Ending::handedOn:
            // Its delivery was acknowledged once the copy was confirmed.
            return;
        case Ending::failed:
            abandon(entry.ticket);
            entry.callback.fail(500, AMQP::Envelope(problem.data(), problem.size()), problem);
            return;
        case Ending::invalid:
            Rabbit::Internal::logLine("[ ", "invalid RPC call: " + problem + " (" + entry.name + ")");
            entry.callback.fail(500, AMQP::Envelope(problem.data(), problem.size()));
            return;
        }
    }

    // Gives a request whose work has not begun in time back to the queue:
    // its copy carries the time of its first delivery, so that its deadline
    // counts from there wherever it comes next. The main loop's work for it
    // ends now; the request stays in hand (stage handingOn), charged, until
    // the broker has confirmed the copy, when it ends as handedOn. Should
    // the broker refuse the copy (a queue at its length limit that rejects
    // publishes), the delivery is still in hand: see handedOn().
    void handOn(uint64_t number, Pending& entry)
    {
        entry.stage = Stage::handingOn;
        abandon(entry.ticket);
        entry.beginBy.reset();
        // Its deadline comes back with it, should the copy be refused.
        entry.timer.reset();
        Delivery const& delivery = *entry.delivery;
        AMQP::Envelope copy(delivery.body->data(), delivery.body->size());
        static_cast<AMQP::MetaData&>(copy) = delivery.properties;
        AMQP::Table headers = delivery.properties.headers();
        auto const first = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::system_clock::now() - (std::chrono::steady_clock::now() - entry.first));
        // A signed 64-bit integer ('l'), which RabbitMQ and its clients read alike.
        headers.set(FIRSTDELIVERYHEADER, AMQP::LongLongField(wallMilliseconds(first)));
        copy.setHeaders(std::move(headers));
        // May answer at once, inside this call (the entry may be gone then).
        if (entry.callback.handOn(copy, [this, number](bool handed) { handedOn(number, handed); })) return;
        // The consumer is gone: the broker takes the delivery back with it.
        end(number, Ending::gone);
    }

    // The copy of request `number` is in the queue (`handed`): the request
    // ends. Or the broker refused it: the request goes back to the main
    // loop, as one that arrives now but keeps its first delivery's time and
    // deadline, and is not handed on again; its work there is new (a ticket
    // of its own), so that what its first work still says comes to nothing.
    void handedOn(uint64_t number, bool handed)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        if (handed || _gone) return end(number, handed ? Ending::handedOn : Ending::gone);
        auto found = _pending.find(number);
        // Ended with the connection meanwhile.
        if (found == _pending.end() || found->second.stage != Stage::handingOn) return;
        Pending& entry = found->second;
        entry.stage = Stage::inHand;
        entry.ticket = std::make_shared<Ticket>();
        if (entry.deadline != std::chrono::steady_clock::time_point::max() &&
            !watched(number, entry, entry.deadline, entry.problem)) {
            return;
        }
        offer(number, entry.delivery, entry.ticket, entry.callback.arrival());
    }

    // Tells the main loop's work for a request that it has ended without
    // it: the flag at once, the handler's thread's wish in its turn.
    void abandon(std::shared_ptr<Ticket> const& ticket)
    {
        if (ticket == nullptr) return;
        ticket->abandoned = true;
        RpcServer* owner = _owner;
        _owner->toLoop([owner, ticket] {
            EVENT_ON_LOOP_THREAD(owner->loop());
            if (!ticket->whenAbandoned) return;
            // Taken out first: the handler may set another, or none.
            std::function<void()> const handler = std::move(ticket->whenAbandoned);
            ticket->whenAbandoned = nullptr;
            handler();
        });
    }

    // Watches the deadline of request `number`, in hand as `pending`; one
    // that has passed ends it at once with `problem`, never begun (false).
    bool watched(uint64_t number, Pending& pending, std::chrono::steady_clock::time_point deadline,
                 std::string const& problem)
    {
        if (deadline <= std::chrono::steady_clock::now()) {
            pending.problem = problem;
            end(number, Ending::expired);
            return false;
        }
        watch(number, deadline, problem);
        return true;
    }

    void watch(uint64_t number, std::chrono::steady_clock::time_point when, std::string const& problem)
    {
        EVENT_ON_LOOP_THREAD(_owner->brokerLoop());
        auto found = _pending.find(number);
        if (found == _pending.end()) return;
        Pending& entry = found->second;
        entry.deadline = when;
        entry.problem = problem;
        // Told before the request goes to the main loop (or at once, for a
        // deadline of the handler's): a download waiting there looks at it.
        if (entry.ticket) entry.ticket->due = when;
        entry.timer = std::make_unique<Alarm>(this, number, Ending::expired);
        entry.timer->start(_owner->brokerLoop()->loop(), -since(when));
    }

    // Seconds since `when` (negative before it).
    static double since(std::chrono::steady_clock::time_point when)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - when).count();
    }

    RpcServer* _owner;
    std::shared_ptr<Line> _line;
    // The requests in hand, by the order they came, those whose copies are
    // on their way to the queue included.
    std::map<uint64_t, Pending> _pending;
    uint64_t _last = 0;
    // The right to answer is gone.
    bool _gone = false;
};

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint, unsigned long qos)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), endpoint, qos, _relay.get())
{
    _server.bindTo(brokerLoop());
}

RpcServer::RpcServer(AMQP::Address const& address, Endpoint const& endpoint)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), endpoint, _relay.get())
{
    _server.bindTo(brokerLoop());
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue, unsigned long qos)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), queue, qos, _relay.get())
{
    _server.bindTo(brokerLoop());
}

RpcServer::RpcServer(AMQP::Address const& address, std::string_view const& queue)
    : Base(address), _relay(std::make_unique<Relay>(this)), _server(connection(), queue, _relay.get())
{
    _server.bindTo(brokerLoop());
}

RpcServer::~RpcServer() = default;

void RpcServer::deadlines(unsigned seconds, std::string problem)
{
    // Read on both threads without an order between them once they run.
    assert(!started() && "RpcServer::deadlines() called after run()");
    _relay->deadlines(seconds, std::move(problem));
}

void RpcServer::onExit(int, unsigned long)
{
    EVENT_ON_LOOP_THREAD(loop());
    _stopping = true;
    toBroker([this] {
        try {
            _server.stop();
        } catch (std::exception const& error) {
            // The service must still end.
            fail();
            onError(std::string("stopping the RPC server failed: ").append(error.what()).c_str());
            connection()->close(false);
        }
    });
}

void RpcServer::onStopped(Rpc::Server*)
{
    EVENT_ON_LOOP_THREAD(loop());
    toBroker([this] { connection()->close(false); });
}

void RpcServer::onError(Rpc::Server*, char const*) { EVENT_ON_LOOP_THREAD(loop()); }

void RpcServer::onError(AMQP::TcpConnection* connection, char const* message)
{
    // Known here first: the main loop may be busy, with deliveries waiting
    // for it that are not to be begun. Their flags are set before the loss
    // is known as failed(), and their lines follow the connection's.
    _relay->forbid();
    Base::onError(connection, message);
    _relay->lose();
}

void RpcServer::onDetached(AMQP::TcpConnection* connection)
{
    _relay->lose();
    Base::onDetached(connection);
}

} // namespace Quillmere::Rabbit::App
