#pragma once

#include <algorithm>
#include <vector>

// Guard against objects destroyed inside their own callbacks.
//
// Code that calls out into a handler and still needs the object afterwards
// takes a Monitor on it first and returns at once when valid() is false after
// the call. A Watchable tells every monitor taken on it when it is destroyed.
//
// Thread safety: a Watchable and its monitors belong to one thread.

namespace Quillmere::Event {

class Watchable {
public:
    // Something that wants to hear when the watchable goes away.
    class Parent {
    public:
        virtual void invalidate() = 0;

    protected:
        ~Parent() = default;
    };

    Watchable() = default;

    // Monitors belong to the object they were taken on, never to its copies.
    Watchable(Watchable const&) {}
    Watchable& operator=(Watchable const&) { return *this; }

    // Invalidates every registered parent, in registration order.
    virtual ~Watchable()
    {
        auto parents = std::move(_parents);
        for (auto* parent : parents) parent->invalidate();
    }

    // Registers a parent (done by Monitor's constructor).
    void addMonitor(Parent* parent) { _parents.push_back(parent); }

    // Removes every occurrence of the parent.
    void removeMonitor(Parent* parent)
    {
        _parents.erase(std::remove(_parents.begin(), _parents.end(), parent), _parents.end());
    }

private:
    std::vector<Parent*> _parents;
};

// Watches one Watchable for its destruction. Intentionally not copyable.
class Monitor : public Watchable::Parent {
public:
    explicit Monitor(Watchable* watchable) : _watchable(watchable)
    {
        if (_watchable != nullptr) _watchable->addMonitor(this);
    }

    Monitor(Monitor const&) = delete;
    Monitor& operator=(Monitor const&) = delete;

    // Called by the watchable's destructor.
    void invalidate() override { _watchable = nullptr; }

    virtual ~Monitor()
    {
        if (_watchable != nullptr) _watchable->removeMonitor(this);
    }

    // True while the watched object exists.
    bool valid() const { return _watchable != nullptr; }

private:
    Watchable* _watchable;
};

} // namespace Quillmere::Event
