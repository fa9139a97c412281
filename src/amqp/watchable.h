#pragma once

#include <vector>

// Guard against objects destroyed inside their own callbacks.
//
// Every object of the library that calls out to user code while it may be
// destroyed derives from AMQP::Watchable; the calling code takes an
// AMQP::Monitor on it first and, after the call, touches the object again
// only while the monitor is valid(). A watchable's destructor invalidates
// every monitor still registered with it.
//
// Thread safety: a watchable and its monitors belong to one thread; this is
// a guard against re-entrant destruction, not against other threads.

namespace AMQP {

class Monitor;

class Watchable {
public:
    Watchable() = default;
    // Monitors belong to the object they were taken on, never to a copy.
    Watchable(const Watchable&) {}
    Watchable& operator=(const Watchable&) { return *this; }
    virtual ~Watchable();

private:
    friend class Monitor;
    void add(Monitor* monitor) { _monitors.push_back(monitor); }
    void remove(Monitor* monitor);

    std::vector<Monitor*> _monitors;
};

// Watches one Watchable for its destruction. Copying registers the copy
// with the same watchable.
class Monitor {
public:
    explicit Monitor(Watchable* watchable) : _watchable(watchable)
    {
        if (_watchable) _watchable->add(this);
    }
    Monitor(const Monitor& other) : Monitor(other._watchable) {}
    Monitor& operator=(const Monitor& other);
    virtual ~Monitor()
    {
        if (_watchable) _watchable->remove(this);
    }

    // True while the watched object exists.
    bool valid() const { return _watchable != nullptr; }

    // Called by the watchable's destructor only.
    void invalidate() { _watchable = nullptr; }

private:
    Watchable* _watchable;
};

} // namespace AMQP
