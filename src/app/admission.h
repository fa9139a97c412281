#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "rabbit/rpccallback.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

// Which requests the daemon takes and when it starts them, by the memory it
// has in use (the allocator's count and the arenas' chunks): while a
// request is in progress, a further one starts only while the memory in
// use is below the limit; the others are held, unparsed and in the order
// they came, and start as requests end. None is refused for it. The
// requests held count against the limit with the rest: when a request is on
// its way while the daemon has requests in hand and the memory in use with
// the request's size would reach the limit, the consumer's prefetch count
// is narrowed to 1 and the request is given back to the queue before its
// body is read; the prefetch is widened back to the configured count once
// the memory in use is below the limit again. Freed memory stays with the
// process while requests keep coming; once the daemon has been idle for a
// second, freed memory beyond 64 MiB goes back to the system.
//
// Two halves, one for each of the daemon's threads, each used on its own
// thread only (debug builds check it at every entry):
//   - Broker, on the broker thread: for a request on its way, before its
//     body is read, takes it or gives it back, and narrows and widens the
//     consumer's prefetch count;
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

namespace Quillmere::Rabbit {
class Consumer;
}

class Admission {
public:
    class Broker;
    class Main;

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

private:
    uint64_t const _limit;
};

// The broker thread's half. Not copyable.
class Admission::Broker : private Quillmere::Event::TimerHandler {
public:
    // Reports a failure to change the prefetch count (the text).
    using Report = std::function<void(std::string const&)>;

    // Acts on `consumer`, whose configured prefetch count is `qos`, on
    // `loop` (the broker loop). REQUIRES: admission, consumer and loop
    // outlive the half.
    Broker(Admission const& admission, Quillmere::Rabbit::Consumer& consumer, uint16_t qos,
           Quillmere::Event::Loop* loop, Report report);

    // A request of `size` bytes is on its way: true takes it; false gives
    // it back unread, after narrowing the prefetch count (see above). With
    // nothing in hand a request is always taken. Never throws.
    bool onAnnounced(uint64_t size);

private:
    // Every half second while the prefetch is narrow: widens it once memory
    // is no longer short.
    void onExpired() override;

    Admission const& _admission;
    Quillmere::Rabbit::Consumer& _consumer;
    uint16_t const _qos;
    Quillmere::Event::Loop* _loop;
    Report _report;
    // Runs while the prefetch count is narrowed.
    Quillmere::Event::TimerWatcher _widening;
};

// The main loop's half. Not copyable.
class Admission::Main : private Quillmere::Event::TimerHandler {
public:
    // Begins a request: parses `size` bytes of `body` and starts its
    // operation (telling started()), or answers it at once. `id`: the
    // correlation id, or null.
    using Begin = std::function<void(char const* body, size_t size, Quillmere::Rabbit::Rpc::Callback& callback,
                                     std::string const* id)>;

    // Works on `loop` (the main loop), beginning requests through `begin`.
    // REQUIRES: admission and loop outlive the half.
    Main(Admission const& admission, Quillmere::Event::Loop* loop, Begin begin);

    // A request handed to the main loop: begun at once when it is admitted
    // and none is held, else held as it came (its body copied).
    void offer(char const* body, size_t size, Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id);

    // An operation has started, and is in progress until ended().
    void started(Operation* operation);
    // An operation has ended: in the loop's next turn, held requests begin
    // while they are admitted, and once nothing is in progress or held the
    // idle trim is timed.
    void ended(Operation* operation);

    // A stop: the held requests go back to the queue, none begins.
    void giveBack();
    // The broker connection is gone or the process ends: every operation in
    // progress is abandoned, and each held request is logged as not
    // answered and goes back to the queue.
    void abandon();

private:
    // A request held while memory was short, not begun yet.
    struct Held {
        std::string body;
        std::optional<std::string> id;
        Quillmere::Rabbit::Rpc::Callback callback;
    };

    // Whether a further request may start now.
    bool admits() const;
    // The resume timer: begins held requests. The trim timer: gives freed
    // memory back, when nothing runs.
    void onExpired(Quillmere::Event::TimerWatcher* timer) override;
    void onExpired() override {}
    void resume();
    void trim();

    Admission const& _admission;
    Quillmere::Event::Loop* _loop;
    Begin _begin;
    // Oldest first.
    std::deque<Held> _held;
    std::unordered_set<Operation*> _running;
    // Runs once the loop is back after an operation has ended.
    Quillmere::Event::TimerWatcher _resume;
    // Gives freed memory back once the daemon has been idle a second.
    Quillmere::Event::TimerWatcher _trimming;
};
