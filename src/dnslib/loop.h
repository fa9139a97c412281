#pragma once

// The event-loop interface of the resolver library.
//
// The library does not depend on one event loop: it asks a Loop for
// descriptor watchers that call a Monitor when a socket is ready, and for
// one-shot timers that call a Timer when they run out. A watcher handle
// belongs to the library from add()/timer() until remove()/cancel(); the
// library always cancels its timers itself, also after they ran out.
//
// Thread safety: a Loop and everything the library registers on it are used
// on the loop's thread only.

namespace DNS {

// Called when a watched descriptor is ready.
class Monitor {
public:
    virtual void notify() = 0;

protected:
    ~Monitor() = default;
};

// Called when a timer ran out.
class Timer {
public:
    virtual void expire() = 0;

protected:
    ~Timer() = default;
};

class Loop {
public:
    // Event bits of add() and update().
    static constexpr int readable = 1;
    static constexpr int writable = 2;

    virtual ~Loop() = default;

    // Starts watching a descriptor for `events` (readable, writable or
    // both); returns the watcher handle.
    virtual void* add(int fd, int events, Monitor* monitor) = 0;

    // Changes what an existing watcher waits for; returns the same handle.
    virtual void* update(void* watcher, int fd, int events, Monitor* monitor) = 0;

    // Stops and releases a descriptor watcher.
    virtual void remove(void* watcher, int fd, Monitor* monitor) = 0;

    // Starts a one-shot timer; returns its handle.
    virtual void* timer(double seconds, Timer* timer) = 0;

    // Stops and releases a timer (also one that ran out).
    virtual void cancel(void* watcher, Timer* timer) = 0;
};

} // namespace DNS
