#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "rabbit/rpccallback.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

// Which requests the daemon takes and when it starts them, by memory: a
// daemon takes no more than it can begin in time, and leaves the rest to
// the queue, where another daemon may take them.
//
// Taking: every request in hand, waiting or in progress, is charged what
// it will hold at the most, from the moment its body has arrived (on the
// broker thread): weigh() prices each JSON value of its body by its kind,
// its bytes and where it stands, and what its build makes of its document,
// as the census of a body before it is parsed counts them (app/census.h).
// The consumer's window (see rabbit/consumer.h) draws requests from the
// queue one more at a time while there is room: what the requests in hand
// are charged, and the memory in use, both below the limit. When a request
// is on its way while the daemon has requests in hand, and what they are
// charged together with the request's size, or the memory in use with it,
// would reach the limit, the request is given back to the queue before its
// body is read (the window narrowed to those in hand first): so a request
// given back costs one delivery at the most for every request that ends
// here, whatever the backlog of the queue, and one too large for the limit
// alone waits at the head of the queue until nothing is in hand, when it is
// taken. A request is charged until it ends, however it ends.
//
// Starting: while a request is in progress, a further one starts only while
// what it is charged, added to what the requests in progress are charged
// and, apart, to the memory in use (the allocator's count and the arenas'
// chunks: what they have built, also beyond their charges), stays below the
// limit; the others are held, unparsed and in the order they came
// (App::Call::hold), and start as requests end. (The broker takes a request
// by its size, before its body tells what it will hold: this is where the
// charge decides.) One whose time is half
// gone before it starts is handed on to the queue unread (App::RpcServer),
// as is one still waiting for the main loop then, and is dropped here.
//
// Freed memory stays with the process while requests keep coming; once the
// daemon has been idle for a second, freed memory beyond 64 MiB goes back
// to the system.
//
// Two halves, one for each of the daemon's threads, each used on its own
// thread only (debug builds check it at every entry):
//   - Broker, on the broker thread: for a request on its way, before its
//     body is read, takes it or gives it back, and says whether there is
//     room for one more (the consumer narrows and widens its window by
//     that); charges a request whose body has arrived and frees its charge
//     when it has ended;
//   - Main, on the main loop's thread: begins a request that is handed over
//     or holds it, begins the held ones as operations end, keeps the
//     operations in progress, and gives freed memory back when idle.
// They share only this object, whose limit never changes, and the memory
// figures, which are read from the allocator and the system: memoryShort()
// and memoryInUse() may be called on either thread.
//
// Ownership: the halves refer to the Admission they are made with, which
// must outlive them. Not copyable.

class Operation;

class Admission {
public:
    class Broker;
    class Main;

    // A request's body, shared by whoever keeps it (never changed).
    using Body = std::shared_ptr<std::string const>;

    // Admission below `limit` bytes of memory in use.
    explicit Admission(uint64_t limit) : _limit(limit) {}
    Admission(Admission const&) = delete;
    Admission& operator=(Admission const&) = delete;

    // The memory the process has in use, in bytes (the allocator's count
    // and the chunks of the arenas that hold requests' libxml2 trees). Any
    // thread.
    static uint64_t memoryInUse();

    // Whether the memory in use, and `more` bytes beside it, is at or above
    // the limit (the allocator's count is read only when the resident size
    // comes near the limit). Any thread.
    bool memoryShort(uint64_t more = 0) const;

    // The limit. Any thread.
    uint64_t limit() const { return _limit; }

    // What a request with `size` bytes of body at `body` will hold at the
    // most while it is in hand: each JSON value of its body priced by its
    // kind and its bytes, and by where it stands (an ordinary member, which
    // the answer echoes; "data", made into template data besides; the
    // document, built into the message), and what the document's strings
    // make once built: their markup's trees (a template loop's as often as
    // it runs), their inline files' copies, and the data their templates
    // write, as often as they write it; as the census counts them
    // (app/census.h), and see admission.cpp for the prices and their
    // measurement. A body beyond what a request may hold counts as far as
    // it was measured. One pass over the body, building nothing. Never
    // throws (memory too short to count a body charges it beyond any
    // limit). Any thread.
    static uint64_t weigh(char const* body, size_t size);

private:
    uint64_t const _limit;
};

// The broker thread's half. Not copyable.
class Admission::Broker {
public:
    // Works on `loop` (the broker loop). REQUIRES: admission and loop
    // outlive the half.
    Broker(Admission const& admission, Quillmere::Event::Loop* loop);

    // A request of `size` bytes is on its way while others are in hand:
    // true takes it; false gives it back unread (see above). Never throws.
    bool onAnnounced(uint64_t size);
    // Whether there is room for one more request: what is charged and the
    // memory in use, each with what a request in hand is charged on
    // average beside it (a sixteenth of the limit at the most), below the
    // limit. Never throws.
    bool onRoom() const;

    // A request has arrived whole with `size` bytes of `body`: it is
    // charged what it will hold (weigh()), which is returned. Never throws.
    uint64_t onArrived(char const* body, size_t size);
    // A request charged `weight` has ended.
    void onEnded(uint64_t weight);

private:
    // Whether what is charged, and `more` bytes beside it, or the memory in
    // use with it, reaches the limit.
    bool full(uint64_t more) const;

    Admission const& _admission;
    Quillmere::Event::Loop* _loop;
    // What the requests in hand are charged together, and how many they
    // are.
    uint64_t _charged = 0;
    uint64_t _inHand = 0;
};

// The main loop's half. Not copyable.
class Admission::Main : private Quillmere::Event::TimerHandler {
public:
    // Begins a request charged `weight`: parses its `body` (the one
    // reference left, so that it goes once parsed) and starts its operation
    // (telling started() with the weight), or answers it at once.
    using Begin = std::function<void(Body body, Quillmere::Rabbit::Rpc::Callback& callback, uint64_t weight)>;

    // Works on `loop` (the main loop), beginning requests through `begin`.
    // REQUIRES: admission and loop outlive the half.
    Main(Admission const& admission, Quillmere::Event::Loop* loop, Begin begin);

    // A request handed to the main loop, charged what the broker thread
    // weighed it (App::Call::weight(); weigh() for a callback of another
    // kind): begun at once when it is admitted and none is held, else held as it
    // came (its body kept) until it begins in its turn or ends without
    // beginning (given back, its deadline, the connection gone), when it is
    // dropped.
    void offer(Body body, Quillmere::Rabbit::Rpc::Callback& callback);

    // An operation has started, and is in progress until ended(), charged
    // `weight`: what the request it was begun for weighed (as Begin was
    // told).
    void started(Operation* operation, uint64_t weight);
    // An operation has ended: in the loop's next turn, held requests begin
    // while they are admitted, and once nothing is in progress or held the
    // idle trim is timed.
    void ended(Operation* operation);

    // A stop: the held requests go back to the queue, none begins.
    void giveBack();
    // The broker connection is gone or the process ends: the held requests
    // are dropped, none begins (each has ended where the broker connection
    // is served, with its line).
    void abandon();

private:
    // A request held while memory was short, not begun yet.
    struct Held {
        Body body;
        Quillmere::Rabbit::Rpc::Callback callback;
        // Tells it from the others.
        uint64_t serial;
        // What it is charged (weigh()).
        uint64_t weight;
    };

    // Whether a further request charged `weight` may start now.
    bool admits(uint64_t weight) const;
    // The resume timer: begins held requests. The trim timer: gives freed
    // memory back, when nothing runs.
    void onExpired(Quillmere::Event::TimerWatcher* timer) override;
    void onExpired() override {}
    void resume();
    void trim();
    // Drops the held request `serial`, which has ended without beginning.
    void drop(uint64_t serial);
    // Asks no more to hear when the request of `callback` ends.
    static void forget(Quillmere::Rabbit::Rpc::Callback& callback);

    Admission const& _admission;
    Quillmere::Event::Loop* _loop;
    Begin _begin;
    // Oldest first.
    std::deque<Held> _held;
    uint64_t _serial = 0;
    // The operations in progress, with what each is charged, and their sum.
    std::unordered_map<Operation*, uint64_t> _running;
    uint64_t _runningCharge = 0;
    // Runs once the loop is back after an operation has ended.
    Quillmere::Event::TimerWatcher _resume;
    // Gives freed memory back once the daemon has been idle a second.
    Quillmere::Event::TimerWatcher _trimming;
};
