#pragma once

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ev.h>
#include <thread>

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
//
// Which thread that is: whoever runs a loop on a thread of its own (or hands
// one loop to another thread) claims it there (claim(), Claim) for as long as
// it runs it; onThisThread() then says whether the calling thread is that
// one. A loop no thread has claimed (before its owner runs it, after it has
// stopped) belongs to whoever uses it, and onThisThread() is true on every
// thread. EVENT_ON_LOOP_THREAD(loop) states, at the entry of a member meant
// for a loop's thread, that it runs there: debug builds stop the process
// with the place of the call when it does not; with NDEBUG it is nothing.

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

    // Records the calling thread as the loop's until release(). Any thread.
    void claim() noexcept { _thread.store(std::this_thread::get_id(), std::memory_order_release); }
    // Forgets the loop's thread: from now on any thread may use the loop.
    void release() noexcept { _thread.store(std::thread::id(), std::memory_order_release); }
    // True when the calling thread is the one that claimed the loop, or no
    // thread has. Any thread.
    bool onThisThread() const noexcept
    {
        std::thread::id const owner = _thread.load(std::memory_order_acquire);
        return owner == std::thread::id() || owner == std::this_thread::get_id();
    }

    // Claims a loop for the calling thread for the guard's life (see
    // claim()), and releases it when it goes. Not copyable.
    class Claim {
    public:
        explicit Claim(Loop* loop) noexcept : _loop(loop) { _loop->claim(); }
        Claim(Claim const&) = delete;
        Claim& operator=(Claim const&) = delete;
        ~Claim() { _loop->release(); }

    private:
        Loop* _loop;
    };

protected:
    explicit Loop(struct ev_loop* loop) : _loop(loop) {}

    struct ev_loop* _loop;

private:
    // The thread that claimed the loop; none (the default id) while unclaimed.
    std::atomic<std::thread::id> _thread{};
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
    // libev's default loop reaps every child of the process on SIGCHLD, for
    // its child watchers, which nothing here uses: it took the exit status
    // of a child from whoever started it and waits for it (a measuring
    // process ended by its processor limit was then told from one that
    // crashed only by chance). SIGCHLD goes back to its default, so that
    // each child is reaped by its owner.
    MainLoop() : Loop(ev_default_loop(0)) { std::signal(SIGCHLD, SIG_DFL); }
};

class ThreadLoop : public Loop {
public:
    // A new private loop (ev_loop_new(0)), destroyed with the object.
    ThreadLoop() : Loop(ev_loop_new(0)) {}
};

namespace Internal {

// Stops the process: a member meant for a loop's thread ran on another.
[[noreturn]] inline void offLoopThread(char const* file, int line, char const* function) noexcept
{
    std::fprintf(stderr, "%s:%d: %s: called off its loop's thread\n", file, line, function);
    std::abort();
}

} // namespace Internal

} // namespace Quillmere::Event

#ifdef NDEBUG
#define EVENT_ON_LOOP_THREAD(loop) static_cast<void>(0)
#else
// `loop` (an Event::Loop pointer) is evaluated once.
#define EVENT_ON_LOOP_THREAD(loop)                                                                                \
    ((loop)->onThisThread() ? static_cast<void>(0)                                                                \
                            : ::Quillmere::Event::Internal::offLoopThread(__FILE__, __LINE__, __func__))
#endif
