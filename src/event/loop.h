#pragma once

#include <ev.h>

// Owners of libev loops.
//
// MainLoop is the process's default loop, made on the first instance() call
// (on the main thread, during start-up) and kept until the process ends.
// ThreadLoop is a private loop that code needing to block until asynchronous
// work is done makes, runs on its own thread and destroys.
//
// Objects that watch something on a loop keep a plain Loop* and must not
// outlive it. A loop is used by one thread; only SyncWatcher::send() may be
// called from others.

namespace Quillmere::Event {

class Loop {
public:
    Loop(Loop const&) = delete;
    Loop& operator=(Loop const&) = delete;

    // Destroys the libev loop when one is held.
    virtual ~Loop()
    {
        if (_loop != nullptr) ev_loop_destroy(_loop);
    }

    // The libev loop.
    struct ev_loop* loop() const { return _loop; }

    // The loop's idea of the current time (ev_now).
    double now() const { return ev_now(_loop); }

    // Runs the loop until it is broken or nothing keeps it alive.
    bool run(int flags = 0) { return ev_run(_loop, flags); }

    // Makes a running loop return.
    void stop(int how = EVBREAK_ALL) { ev_break(_loop, how); }

protected:
    explicit Loop(struct ev_loop* loop) : _loop(loop) {}

    struct ev_loop* _loop;
};

class MainLoop : public Loop {
public:
    // The process-wide loop over ev_default_loop(0); the same object on every call.
    static MainLoop* instance()
    {
        static MainLoop* instance = new MainLoop(); // lives until the process ends
        return instance;
    }

private:
    MainLoop() : Loop(ev_default_loop(0)) {}
};

class ThreadLoop : public Loop {
public:
    // A new private loop (ev_loop_new(0)), destroyed with the object.
    ThreadLoop() : Loop(ev_loop_new(0)) {}
};

} // namespace Quillmere::Event
