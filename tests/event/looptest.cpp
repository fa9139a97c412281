#include "event/loop.h"
#include "event/watcher.h"

#include <gtest/gtest.h>
#include <future>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Event;

namespace {

TEST(MainLoop, OneObjectOverTheDefaultLoop)
{
    MainLoop* first = MainLoop::instance();
    EXPECT_EQ(first, MainLoop::instance());
    EXPECT_EQ(first->loop(), ev_default_loop(0));
}

// A child that has ended is left to whoever started it, with its status:
// the loop's turns after its end reap nothing. libev's default loop reaps
// every child of the process on SIGCHLD, which took the status of a
// measuring process that a processor limit had ended from its pool.
TEST(MainLoop, LeavesAnEndedChildToWhoeverStartedIt)
{
    MainLoop* loop = MainLoop::instance();
    char const* const program = "/bin/sh";
    char* const arguments[] = {const_cast<char*>(program), const_cast<char*>("-c"), const_cast<char*>("exit 7"),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ), 0);
    // Ended, not reaped; its SIGCHLD has come.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    for (int turn = 0; turn < 3; ++turn) loop->run(EVRUN_NOWAIT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Records the order in which timers expire.
class Recorder : public TimerHandler {
public:
    Recorder(std::vector<int>& log, int id) : _log(log), _id(id) {}
    void onExpired() override { _log.push_back(_id); }

private:
    std::vector<int>& _log;
    int _id;
};

TEST(TimerWatcher, FireInOrderOfTheirDelays)
{
    ThreadLoop loop;
    std::vector<int> log;
    Recorder a(log, 1), b(log, 2), c(log, 3);
    TimerWatcher third(&c, 0.03), first(&a, 0.01), second(&b, 0.02);
    third.start(loop.loop());
    first.start(loop.loop());
    second.start(loop.loop());
    loop.run();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(first.running());
}

// A one-shot timer that re-arms itself from its own handler a few times.
class Rearming : public TimerHandler {
public:
    explicit Rearming(struct ev_loop* loop) : _loop(loop), _timer(this, 0.001) {}
    void onExpired(TimerWatcher* watcher) override
    {
        runningInside.push_back(watcher->running());
        if (++count < 3) _timer.start(_loop);
    }
    void onExpired() override {}

    struct ev_loop* _loop;
    TimerWatcher _timer;
    int count = 0;
    std::vector<bool> runningInside;
};

TEST(TimerWatcher, OneShotCountsAsStoppedInsideItsHandler)
{
    ThreadLoop loop;
    Rearming rearming(loop.loop());
    rearming._timer.start(loop.loop());
    loop.run();
    EXPECT_EQ(rearming.count, 3);
    EXPECT_EQ(rearming.runningInside, (std::vector<bool>{false, false, false}));
}

class Repeating : public TimerHandler {
public:
    void onExpired(TimerWatcher* watcher) override
    {
        runningInside.push_back(watcher->running());
        if (++count == 3) watcher->stop();
    }
    int count = 0;
    std::vector<bool> runningInside;
};

TEST(TimerWatcher, CountsItsDelayFromTheStartEvenAfterTheLoopStoodStill)
{
    // The loop's clock stands still while a callback or a blocking call
    // runs; a timer started then must count from the real start, or a
    // time-out would expire at the next turn.
    ThreadLoop loop;
    Repeating handler;
    TimerWatcher timer(&handler, 5.0);
    usleep(300 * 1000);
    double const before = ev_time();
    timer.start(loop.loop());
    EXPECT_GE(ev_now(loop.loop()), before);
    EXPECT_GT(timer.remaining(), 4.0);
    timer.stop();
}

// Once fired, stopped or set anew, a timer started again counts its whole
// delay from the start: libev keeps only what was left of it when a timer
// stops (nothing, once a one-shot timer has fired), so a one-shot timer
// started a second time fired at the next turn. The delay is long beside
// the first run, so only a timer that counts from what was left comes near
// zero.
TEST(TimerWatcher, EveryStartCountsTheWholeDelay)
{
    ThreadLoop loop;
    Repeating handler;
    TimerWatcher timer(&handler, 0.05);
    timer.start(loop.loop());
    loop.run();
    ASSERT_EQ(handler.count, 1);
    EXPECT_DOUBLE_EQ(timer.remaining(), 0.05);
    timer.start(loop.loop());
    EXPECT_GT(timer.remaining(), 0.04);
    // Stopped half-way and started again: the whole delay once more.
    TimerWatcher slow(&handler, 30.0);
    slow.start(loop.loop());
    usleep(20 * 1000);
    slow.stop();
    EXPECT_DOUBLE_EQ(slow.remaining(), 30.0);
    slow.start(loop.loop());
    EXPECT_GT(slow.remaining(), 29.9);
    slow.stop();
    timer.stop();
}

TEST(TimerWatcher, RepeatingStaysRunningUntilStopped)
{
    ThreadLoop loop;
    Repeating handler;
    TimerWatcher timer(&handler, 0.001, 0.001);
    timer.start(loop.loop());
    loop.run();
    EXPECT_EQ(handler.count, 3);
    EXPECT_EQ(handler.runningInside, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(timer.running());
}

TEST(Watcher, StopAndDestroyWhenStoppedAreHarmless)
{
    ThreadLoop loop;
    Repeating handler;
    {
        TimerWatcher timer(&handler, 10.0);
        timer.stop();
        timer.stop();
        timer.start(loop.loop());
        timer.stop();
        timer.stop();
    }
    // Nothing is left registered: the loop has no work and returns at once.
    EXPECT_FALSE(loop.run());
    EXPECT_EQ(handler.count, 0);
}

TEST(Watcher, DestructorStopsARunningWatcher)
{
    ThreadLoop loop;
    Repeating handler;
    {
        TimerWatcher timer(&handler, 10.0);
        timer.start(loop.loop());
    }
    EXPECT_FALSE(loop.run());
}

// An I/O handler that destroys itself when told it is writable.
class SelfDestroying : public IoHandler {
public:
    SelfDestroying(int fd, std::vector<std::string>& log, bool destroy) : _watcher(this, fd, EV_READ | EV_WRITE), _log(log), _destroy(destroy) {}
    void onWritable(int) override
    {
        _log.push_back("write");
        if (_destroy) delete this;
    }
    void onReadable(int) override { _log.push_back("read"); }
    IoWatcher _watcher;

private:
    std::vector<std::string>& _log;
    bool _destroy;
};

TEST(IoHandler, BothEventsServeWritingFirstAndSkipReadingOnceDestroyed)
{
    for (bool destroy : {false, true}) {
        std::vector<std::string> log;
        auto* handler = new SelfDestroying(0, log, destroy);
        handler->onActive(0, EV_READ | EV_WRITE);
        if (destroy) {
            EXPECT_EQ(log, (std::vector<std::string>{"write"}));
        } else {
            EXPECT_EQ(log, (std::vector<std::string>{"write", "read"}));
            delete handler;
        }
    }
}

class Reader : public IoHandler {
public:
    Reader(struct ev_loop* loop, int fd) : _loop(loop), _watcher(this, fd, EV_READ) {}
    void onReadable(int fd) override
    {
        char buffer[16];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, n);
        if (received.size() >= 5) _watcher.stop();
    }
    struct ev_loop* _loop;
    IoWatcher _watcher;
    std::string received;
};

TEST(IoWatcher, DeliversReadableDescriptors)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ThreadLoop loop;
    Reader reader(loop.loop(), fds[0]);
    reader._watcher.start(loop.loop());
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    loop.run();
    EXPECT_EQ(reader.received, "hello");
    close(fds[0]);
    close(fds[1]);
}

class Target : public Watchable {};

TEST(Monitor, DetectsDestruction)
{
    auto* target = new Target;
    Monitor one(target);
    Monitor two(target);
    {
        Monitor three(target); // unregisters itself while the target lives
        EXPECT_TRUE(three.valid());
    }
    EXPECT_TRUE(one.valid());
    delete target;
    EXPECT_FALSE(one.valid());
    EXPECT_FALSE(two.valid());
    // one and two are destroyed after their watchable: they must not touch it.
}

TEST(Monitor, CopyOfAWatchableDoesNotInheritMonitors)
{
    Target original;
    Monitor monitor(&original);
    {
        Target copy(original);
    }
    EXPECT_TRUE(monitor.valid());
}

// Wakes a private loop on another thread through an async watcher.
class Waker : public SyncHandler {
public:
    explicit Waker(ThreadLoop& loop) : _loop(loop), watcher(this) {}
    void onSynchronize() override
    {
        ++wakeups;
        ranOn = std::this_thread::get_id();
        watcher.stop();
    }
    ThreadLoop& _loop;
    SyncWatcher watcher;
    int wakeups = 0;
    std::thread::id ranOn;
};

TEST(SyncWatcher, PrivateLoopOnAnotherThreadWakesUp)
{
    std::thread::id loopThread;
    int wakeups = 0;
    std::thread::id ranOn;
    std::atomic<Waker*> ready{nullptr};
    std::thread thread([&] {
        ThreadLoop loop;
        Waker waker(loop);
        waker.watcher.start(loop.loop());
        loopThread = std::this_thread::get_id();
        ready = &waker;
        loop.run();
        wakeups = waker.wakeups;
        ranOn = waker.ranOn;
    });
    while (ready.load() == nullptr) std::this_thread::yield();
    EXPECT_TRUE(ready.load()->watcher.send());
    thread.join();
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(ranOn, loopThread);
}

class Counter : public IdleHandler {
public:
    explicit Counter(int limit) : watcher(this), _limit(limit) {}
    void onIdle() override
    {
        if (++count == _limit) watcher.stop();
    }
    IdleWatcher watcher;
    int count = 0;

private:
    int _limit;
};

TEST(IdleWatcher, RunsAtEveryIdleTurnUntilStopped)
{
    ThreadLoop loop;
    Counter counter(4);
    counter.watcher.start(loop.loop());
    loop.run();
    EXPECT_EQ(counter.count, 4);
}

// A loop knows the thread that claimed it: while one thread holds the claim,
// that thread is the loop's and no other is; unclaimed (before and after),
// every thread is.
TEST(Loop, KnowsTheThreadThatClaimedIt)
{
    ThreadLoop loop;
    auto const elsewhere = [&loop] {
        return std::async(std::launch::async, [&loop] { return loop.onThisThread(); }).get();
    };
    EXPECT_TRUE(loop.onThisThread());
    EXPECT_TRUE(elsewhere());

    std::promise<void> claimed;
    std::promise<void> done;
    bool onOwn = false;
    std::thread owner([&] {
        Loop::Claim claim(&loop);
        onOwn = loop.onThisThread();
        EVENT_ON_LOOP_THREAD(&loop);
        claimed.set_value();
        done.get_future().wait();
    });
    claimed.get_future().wait();
    EXPECT_FALSE(loop.onThisThread());
    EXPECT_FALSE(elsewhere());
    done.set_value();
    owner.join();
    EXPECT_TRUE(onOwn);
    EXPECT_TRUE(loop.onThisThread());
    EXPECT_TRUE(elsewhere());

    // Claimed here, it is this thread's again.
    loop.claim();
    EXPECT_TRUE(loop.onThisThread());
    EXPECT_FALSE(elsewhere());
    loop.release();
}

#ifndef NDEBUG
// A member that states its loop's thread stops a debug build when it runs
// on another, naming the place.
TEST(LoopDeathTest, AMemberOffItsLoopsThreadStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadLoop loop;
    std::thread([&loop] { loop.claim(); }).join();
    EXPECT_DEATH(EVENT_ON_LOOP_THREAD(&loop), "looptest.cpp:[0-9]+: .*: called off its loop's thread");
}
#endif

} // namespace
