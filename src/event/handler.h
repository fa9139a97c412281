#pragma once

#include "event/watchable.h"

#include <ev.h>

// Event::Handler (the event loop's, not a server's or a client's) and the
// callback interfaces of the watchers in watcher.h built on it. A user
// derives from one, passes a pointer to the watcher it owns, and must outlive
// the watcher (a watcher is a member of its owner and never outlives it). A
// handler contains its own failures; one that throws anyway is caught by its
// watcher, reported and, for I/O, timer and idle watchers, stopped
// (failure.h, watcher.h).

namespace Quillmere::Event {

class TimerWatcher;
class SyncWatcher;

// Empty common base of every handler interface.
class Handler {
public:
    virtual ~Handler() = default;
};

// Receives I/O readiness of one descriptor.
class IoHandler : public Handler, public Watchable {
public:
    ~IoHandler() override = default;

    // Called with the received events; dispatches to onReadable/onWritable.
    // With both bits set writing is served first, and reading is skipped when
    // the write handler destroyed this object.
    virtual void onActive(int fd, int events)
    {
        if (events == EV_READ) return onReadable(fd);
        if (events == EV_WRITE) return onWritable(fd);
        if (events == 0) return;
        Monitor monitor(this);
        if (events & EV_WRITE) onWritable(fd);
        if (monitor.valid() && (events & EV_READ)) onReadable(fd);
    }

    virtual void onReadable(int) {}
    virtual void onWritable(int) {}
};

// Receives the expiry of a timer.
class TimerHandler : public Handler {
public:
    virtual void onExpired() {}
    virtual void onExpired(TimerWatcher*) { onExpired(); }
};

// Called at every idle turn of the loop.
class IdleHandler : public Handler {
public:
    virtual void onIdle() = 0;
};

// Receives wake-ups sent from other threads, on the loop's thread.
class SyncHandler : public Handler {
public:
    virtual void onSynchronize(SyncWatcher*) { onSynchronize(); }
    virtual void onSynchronize() = 0;
};

// Receives a signal, turned into a loop event by libev.
class SignalHandler : public Handler {
public:
    virtual void onSignal(int signum) = 0;
};

} // namespace Quillmere::Event
