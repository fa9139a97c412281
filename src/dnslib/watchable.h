#pragma once

#include <algorithm>
#include <vector>

// The resolver library's guard against objects destroyed inside their own
// callbacks: code that calls out and still needs the object afterwards makes
// a Watcher on it first and stops when valid() turns false.
//
// Thread safety: a Watchable and its watchers belong to one thread.

namespace DNS {

class Watcher;

class Watchable {
public:
    Watchable() = default;
    // Watchers belong to the object they were made on, never to copies.
    Watchable(Watchable const&) {}
    Watchable& operator=(Watchable const&) { return *this; }
    // Marks every watcher invalid.
    virtual ~Watchable();

private:
    friend class Watcher;
    std::vector<Watcher*> _watchers;
};

class Watcher {
public:
    explicit Watcher(Watchable* watchable) : _watchable(watchable) { _watchable->_watchers.push_back(this); }
    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;

    virtual ~Watcher()
    {
        if (_watchable == nullptr) return;
        auto& list = _watchable->_watchers;
        list.erase(std::find(list.begin(), list.end(), this));
    }

    // Whether the watched object still exists.
    bool valid() const { return _watchable != nullptr; }

    // Called by the watched object's destructor.
    void invalidate() { _watchable = nullptr; }

private:
    Watchable* _watchable;
};

inline Watchable::~Watchable()
{
    for (Watcher* watcher : _watchers) watcher->invalidate();
}

} // namespace DNS
