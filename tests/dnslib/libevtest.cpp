/*
 * Runs DNS::LibEv on a real libev loop with timers and socket pairs, and checks which watchers
 * keep the loop running, how handles survive an update, and where a callback's exception ends up.
 * The callback objects are monitor and timer in one: one kind counts its calls, the other also
 * throws. References on the loop are observed from outside through idle(), which runs the loop and
 * tells whether it returned by itself. Handles from add() and timer() are given back with remove()
 * and cancel() before the adapter goes away.
 */
#include "dnslib/libev.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Counter : DNS::Monitor, DNS::Timer {
    void notify() override { ++notified; }
    void expire() override { ++expired; }
    int notified = 0;
    int expired = 0;
};

// Whether ev_run returns at once, i.e. nothing holds a reference on the loop.
// A safety timer that holds no reference ends a run that would wait.
bool idle(struct ev_loop* loop)
{
    ev_timer safety;
    bool fired = false;
    // A libev callback is a plain function pointer, so the lambda captures nothing and reaches the
    // flag through the watcher's data.
    ev_timer_init(&safety, [](struct ev_loop* l, ev_timer* w, int) {
        *static_cast<bool*>(w->data) = true;
        ev_break(l, EVBREAK_ALL);
    }, 0.2, 0.0);
    safety.data = &fired;
    ev_timer_start(loop, &safety);
    // Drops the reference that starting the timer took. It is taken back before ev_timer_stop,
    // which releases one itself. If the timer fired, libev has already stopped it and the later
    // stop does nothing, so the count balances either way.
    ev_unref(loop);
    ev_run(loop, 0);
    ev_ref(loop);
    ev_timer_stop(loop, &safety);
    return !fired;
}

TEST(LibEv, WithoutKeepAliveTheLoopDoesNotWait)
{
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), false);
    Counter counter;
    // 30 seconds lie far beyond the 0.2 second safety timer, so this timer cannot expire during
    // the test.
    void* timer = adapter.timer(30.0, &counter);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    void* io = adapter.add(fds[0], DNS::Loop::readable, &counter);
    EXPECT_TRUE(idle(loop.loop()));
    EXPECT_EQ(counter.expired, 0);
    adapter.remove(io, fds[0], &counter);
    adapter.cancel(timer, &counter);
    EXPECT_TRUE(idle(loop.loop()));
    close(fds[0]);
    close(fds[1]);
}

TEST(LibEv, WithKeepAliveTheLoopRunsUntilTheWatchersAreGone)
{
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    Counter counter;
    void* timer = adapter.timer(0.01, &counter);
    // Returns only because the expired timer gives up its reference; no cancel has happened yet.
    loop.run(); // runs until the one-shot timer ran out
    EXPECT_EQ(counter.expired, 1);
    EXPECT_TRUE(idle(loop.loop()));
    adapter.cancel(timer, &counter); // released once, after it ran out
    EXPECT_TRUE(idle(loop.loop()));

    void* pending = adapter.timer(10.0, &counter);
    EXPECT_FALSE(idle(loop.loop()));
    adapter.cancel(pending, &counter);
    EXPECT_TRUE(idle(loop.loop()));
}

TEST(LibEv, UpdateKeepsTheHandleAndTheReferences)
{
    Quillmere::Event::ThreadLoop loop;
    for (bool keepalive : {false, true}) {
        DNS::LibEv adapter(loop.loop(), keepalive);
        Counter counter;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // A fresh stream socket is writable at once. Had the update below left that interest in
        // place, idle() would already have counted a notification.
        void* io = adapter.add(fds[0], DNS::Loop::writable, &counter);
        EXPECT_EQ(adapter.update(io, fds[0], DNS::Loop::readable, &counter), io);
        EXPECT_EQ(idle(loop.loop()), !keepalive);
        EXPECT_EQ(counter.notified, 0); // nothing to read yet
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        // One pass without blocking. The byte is never read, so a second pass would notify again.
        ev_run(loop.loop(), EVRUN_NOWAIT);
        EXPECT_EQ(counter.notified, 1);
        adapter.remove(io, fds[0], &counter);
        EXPECT_TRUE(idle(loop.loop()));
        close(fds[0]);
        close(fds[1]);
    }
}

// Throws from every call it gets, after counting it.
struct Thrower : DNS::Monitor, DNS::Timer {
    void notify() override
    {
        ++notified;
        throw std::runtime_error("socket broke");
    }
    void expire() override
    {
        ++expired;
        // Not a std::exception, so there is no message to report and the hook's text must say
        // "unknown exception".
        throw 7;
    }
    int notified = 0;
    int expired = 0;
};

TEST(LibEv, FailuresAreReportedAndTheLoopGoesOn)
{
    std::vector<std::string> lines;
    auto previous = Quillmere::Event::setFailureHook([&](char const* text) { lines.emplace_back(text); });
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    Thrower thrower;
    Counter counter;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    void* io = adapter.add(fds[0], DNS::Loop::readable, &thrower);
    void* failing = adapter.timer(0.0, &thrower);
    void* later = adapter.timer(0.0, &counter);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Both failures are told, and the loop still runs the other timer.
    for (int turn = 0; turn < 1000 && counter.expired == 0; ++turn) ev_run(loop.loop(), EVRUN_ONCE);
    EXPECT_EQ(counter.expired, 1);
    EXPECT_EQ(thrower.expired, 1);
    // At least one, not exactly one: the unread byte keeps the socket readable, so each further
    // turn may notify and throw again.
    ASSERT_GE(thrower.notified, 1);
    EXPECT_EQ(lines.front(), "DNS resolver failed: socket broke");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DNS resolver failed: unknown exception"), lines.end());
    // The socket's watcher stays: the library decides about its sockets.
    int before = thrower.notified;
    // The byte is still waiting, so a watcher that survived its callback's exception must fire
    // again.
    ev_run(loop.loop(), EVRUN_NOWAIT);
    EXPECT_GT(thrower.notified, before);
    adapter.remove(io, fds[0], &thrower);
    adapter.cancel(failing, &thrower);
    adapter.cancel(later, &counter);
    close(fds[0]);
    close(fds[1]);
    // The hook refers to the local vector, so it must be replaced before the test returns.
    Quillmere::Event::setFailureHook(std::move(previous));
}

} // namespace
