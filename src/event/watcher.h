#pragma once

#include "event/failure.h"
#include "event/handler.h"

#include <atomic>
#include <ev.h>

// Owning wrappers of libev watchers.
//
// Each watcher is a member of its owner, is constructed with the handler it
// calls, and is started and stopped only through its owner; its destructor
// stops it, so nothing stays registered on a loop once the owner is gone.
// A watcher records the loop it was started on (null while stopped).
//
// A handler that throws follows the loop's failure policy (failure.h): the
// exception is caught in the watcher's C callback and reported through the
// failure hook as "<kind> handler failed: <text>". I/O, timer and idle
// watchers are then stopped, when they still exist, since they would call
// the failing handler again at once or at every interval; the owner sees
// running() false and may start them again. Async and signal watchers keep
// running: each of their calls answers one event from outside (a wake-up
// from another thread, a signal) that later ones must still reach.
// Handlers of libraries contain their own failures before this last net.
//
// Thread safety: a watcher is used on the thread of its loop only, except
// SyncWatcher::send(), which other threads call to wake the loop.
// Not copyable: libev keeps pointers to the watcher structures.

namespace Quillmere::Event {

template <typename Raw>
class Watcher {
public:
    Watcher() = default;
    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;

    // Starts the watcher on `loop` and records the loop.
    virtual void start(struct ev_loop* loop) = 0;

    // Tells a callback that is still running that the watcher is gone.
    virtual ~Watcher()
    {
        if (_alive != nullptr) *_alive = false;
    }

    // Stops the watcher when it runs and forgets the loop; otherwise nothing.
    virtual void stop() = 0;

    // True while started (a fired one-shot timer counts as stopped).
    bool running() const { return _loop != nullptr; }

    // The loop the watcher runs on, null when stopped.
    struct ev_loop* loop() const { return _loop; }

protected:
    // Calls the handler through `call` under the failure policy; after a
    // failure a watcher that still exists is stopped when `stopOnFailure`.
    // The handler may destroy the watcher (and its owner) meanwhile.
    template <typename Call>
    static void dispatch(Watcher* self, char const* where, bool stopOnFailure, Call&& call) noexcept
    {
        bool alive = true;
        bool* outer = self->_alive;
        self->_alive = &alive;
        guard(where, call, [&](char const*) {
            if (alive && stopOnFailure) self->stop();
        });
        if (!alive) {
            // Gone: a call of this watcher further out (from a nested run
            // of the loop) must hear it too.
            if (outer != nullptr) *outer = false;
            return;
        }
        self->_alive = outer;
    }

    Raw _watcher{};
    struct ev_loop* _loop = nullptr;

private:
    bool* _alive = nullptr;
};

// Watches one descriptor for readability and/or writability.
class IoWatcher : public Watcher<ev_io> {
public:
    // REQUIRES: handler outlives the watcher.
    IoWatcher(IoHandler* handler, int fd, int events) : _handler(handler)
    {
        ev_io_init(&_watcher, &IoWatcher::callback, fd, events);
        _watcher.data = this;
    }

    void start(struct ev_loop* loop) override
    {
        if (_loop != nullptr) return;
        _loop = loop;
        ev_io_start(loop, &_watcher);
    }

    ~IoWatcher() override
    {
        if (_loop != nullptr) ev_io_stop(_loop, &_watcher);
    }

    void stop() override
    {
        if (_loop == nullptr) return;
        ev_io_stop(_loop, &_watcher);
        _loop = nullptr;
    }

    // Changes descriptor and events; a running watcher keeps running.
    void set(int fd, int events)
    {
        struct ev_loop* loop = _loop;
        stop();
        ev_io_set(&_watcher, fd, events);
        if (loop != nullptr && events != 0) start(loop);
    }

    // Changes the events only.
    void set(int events) { set(_watcher.fd, events); }

    int fd() const { return _watcher.fd; }
    int events() const { return _watcher.events & (EV_READ | EV_WRITE); }

private:
    static void callback(struct ev_loop*, ev_io* watcher, int events)
    {
        auto* self = static_cast<IoWatcher*>(watcher->data);
        int fd = watcher->fd;
        dispatch(self, "I/O handler", true,
                 [self, fd, events] { self->_handler->onActive(fd, events & (EV_READ | EV_WRITE)); });
    }

    IoHandler* _handler;
};

// A one-shot (repeat 0) or repeating timer, times in seconds.
class TimerWatcher : public Watcher<ev_timer> {
public:
    // REQUIRES: handler outlives the watcher.
    TimerWatcher(TimerHandler* handler, double after, double repeat = 0.0)
        : _handler(handler), _after(after), _repeat(repeat)
    {
        ev_timer_init(&_watcher, &TimerWatcher::callback, after, repeat);
        _watcher.data = this;
    }

    // Starts the timer with its whole delay, however it stopped before
    // (libev keeps only what was left of the delay: nothing once it fired).
    void start(struct ev_loop* loop) override
    {
        if (_loop != nullptr) return;
        _loop = loop;
        ev_timer_set(&_watcher, _after, _repeat);
        // Libev counts the delay from the loop's cached time, which stands
        // still while a callback or a blocking call runs: refreshed, the
        // delay counts from now rather than from the last turn.
        ev_now_update(loop);
        ev_timer_start(loop, &_watcher);
    }

    ~TimerWatcher() override
    {
        if (_loop != nullptr) ev_timer_stop(_loop, &_watcher);
    }

    void stop() override
    {
        if (_loop == nullptr) return;
        ev_timer_stop(_loop, &_watcher);
        _loop = nullptr;
    }

    // New delay and interval; a running timer is restarted with them.
    void set(double after, double repeat = 0.0)
    {
        struct ev_loop* loop = _loop;
        stop();
        _after = after;
        _repeat = repeat;
        ev_timer_set(&_watcher, after, repeat);
        if (loop != nullptr) start(loop);
    }

    // Restarts a running timer from now with its full delay (ev_timer_again
    // semantics for repeating timers, a fresh start for one-shot ones).
    void restart()
    {
        struct ev_loop* loop = _loop;
        if (loop == nullptr) return;
        stop();
        start(loop);
    }

    // Libev priority, REQUIRES: the timer is stopped.
    void priority(int value) { ev_set_priority(&_watcher, value); }

    // Seconds until the timer fires, or its delay when it does not run.
    double remaining() const
    {
        return _loop != nullptr ? ev_timer_remaining(_loop, const_cast<ev_timer*>(&_watcher)) : _after;
    }

    double repeat() const { return _repeat; }

private:
    static void callback(struct ev_loop*, ev_timer* watcher, int)
    {
        auto* self = static_cast<TimerWatcher*>(watcher->data);
        // A one-shot timer counts as stopped inside its own handler, so the
        // handler may start it again.
        if (!(self->_watcher.repeat > 0.0)) self->_loop = nullptr;
        dispatch(self, "timer handler", true, [self] { self->_handler->onExpired(self); });
    }

    TimerHandler* _handler;
    // The delay and interval every start counts.
    double _after;
    double _repeat;
};

// Calls its handler at every idle turn of the loop.
class IdleWatcher : public Watcher<ev_idle> {
public:
    // REQUIRES: handler outlives the watcher.
    explicit IdleWatcher(IdleHandler* handler) : _handler(handler)
    {
        ev_idle_init(&_watcher, &IdleWatcher::callback);
        _watcher.data = this;
    }

    void start(struct ev_loop* loop) override
    {
        if (_loop != nullptr) return;
        _loop = loop;
        ev_idle_start(loop, &_watcher);
    }

    ~IdleWatcher() override
    {
        if (_loop != nullptr) ev_idle_stop(_loop, &_watcher);
    }

    void stop() override
    {
        if (_loop == nullptr) return;
        ev_idle_stop(_loop, &_watcher);
        _loop = nullptr;
    }

private:
    static void callback(struct ev_loop*, ev_idle* watcher, int)
    {
        auto* self = static_cast<IdleWatcher*>(watcher->data);
        dispatch(self, "idle handler", true, [self] { self->_handler->onIdle(); });
    }

    IdleHandler* _handler;
};

// Wakes a loop from another thread: send() may be called from any thread while
// the watcher runs; the handler then runs on the loop's thread.
class SyncWatcher : public Watcher<ev_async> {
public:
    // REQUIRES: handler outlives the watcher.
    explicit SyncWatcher(SyncHandler* handler) : _handler(handler)
    {
        ev_async_init(&_watcher, &SyncWatcher::callback);
        _watcher.data = this;
    }

    void start(struct ev_loop* loop) override
    {
        if (_loop != nullptr) return;
        _loop = loop;
        ev_async_start(loop, &_watcher);
        _target.store(loop, std::memory_order_release);
    }

    ~SyncWatcher() override
    {
        if (_loop != nullptr) ev_async_stop(_loop, &_watcher);
    }

    void stop() override
    {
        if (_loop == nullptr) return;
        _target.store(nullptr, std::memory_order_release);
        ev_async_stop(_loop, &_watcher);
        _loop = nullptr;
    }

    // Wakes the loop; callable from any thread. Returns false when stopped.
    bool send()
    {
        struct ev_loop* loop = _target.load(std::memory_order_acquire);
        if (loop == nullptr) return false;
        ev_async_send(loop, &_watcher);
        return true;
    }

private:
    static void callback(struct ev_loop*, ev_async* watcher, int)
    {
        auto* self = static_cast<SyncWatcher*>(watcher->data);
        dispatch(self, "async handler", false, [self] { self->_handler->onSynchronize(self); });
    }

    SyncHandler* _handler;
    std::atomic<struct ev_loop*> _target{nullptr};
};

// Turns one signal into a loop event. libev serves signals on the default loop.
class SignalWatcher : public Watcher<ev_signal> {
public:
    // REQUIRES: handler outlives the watcher.
    SignalWatcher(SignalHandler* handler, int signum) : _handler(handler)
    {
        ev_signal_init(&_watcher, &SignalWatcher::callback, signum);
        _watcher.data = this;
    }

    void start(struct ev_loop* loop) override
    {
        if (_loop != nullptr) return;
        _loop = loop;
        ev_signal_start(loop, &_watcher);
    }

    ~SignalWatcher() override
    {
        if (_loop != nullptr) ev_signal_stop(_loop, &_watcher);
    }

    void stop() override
    {
        if (_loop == nullptr) return;
        ev_signal_stop(_loop, &_watcher);
        _loop = nullptr;
    }

    int signum() const { return _watcher.signum; }

    // Libev priority, REQUIRES: the watcher is stopped.
    void priority(int value) { ev_set_priority(&_watcher, value); }

private:
    static void callback(struct ev_loop*, ev_signal* watcher, int)
    {
        auto* self = static_cast<SignalWatcher*>(watcher->data);
        int signum = watcher->signum;
        dispatch(self, "signal handler", false, [self, signum] { self->_handler->onSignal(signum); });
    }

    SignalHandler* _handler;
};

} // namespace Quillmere::Event
