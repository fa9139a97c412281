#include "event/exitwatcher.h"

#include <csignal>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace Quillmere::Event;

namespace {

class Recorder : public ExitHandler {
public:
    void onExit(int signum, unsigned long count) override { calls.emplace_back(signum, count); }
    std::vector<std::pair<int, unsigned long>> calls;
};

// Fires a list of signals, one per loop turn, then lets the loop end.
class Sender : public TimerHandler {
public:
    explicit Sender(std::vector<int> signals) : _signals(std::move(signals)), timer(this, 0.001, 0.001) {}
    void onExpired(TimerWatcher* watcher) override
    {
        if (_next == _signals.size()) return watcher->stop();
        ::kill(getpid(), _signals[_next++]);
    }
    void onExpired() override {}

private:
    std::vector<int> _signals;
    size_t _next = 0;

public:
    TimerWatcher timer;
};

TEST(ExitWatcher, SignalsReachTheHandlerWithCountsAndPipeIsIgnored)
{
    MainLoop* loop = MainLoop::instance();
    Recorder recorder;
    ExitWatcher watcher(loop, &recorder);
    Sender sender({SIGTERM, SIGTERM, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGHUP});
    sender.timer.start(loop->loop());
    loop->run();
    std::vector<std::pair<int, unsigned long>> expected{
        {SIGTERM, 1}, {SIGTERM, 2}, {SIGTERM, 3}, {SIGINT, 1}, {SIGHUP, 1}, {SIGHUP, 2}};
    EXPECT_EQ(recorder.calls, expected);
}

TEST(ExitWatcher, HoldsNoReferenceOnTheLoop)
{
    MainLoop* loop = MainLoop::instance();
    Recorder recorder;
    ExitWatcher watcher(loop, &recorder);
    // Only the exit watcher is on the loop: the run returns instead of waiting.
    EXPECT_FALSE(loop->run());
    watcher.stop();
    watcher.stop();
    // The references given back leave the loop as it was: still nothing to do.
    EXPECT_FALSE(loop->run());
}

TEST(ExitWatcher, StopBeforeDestructionAndRestart)
{
    MainLoop* loop = MainLoop::instance();
    Recorder recorder;
    {
        ExitWatcher watcher(loop, &recorder);
        watcher.stop();
        watcher.start(loop);
        Sender sender({SIGHUP});
        sender.timer.start(loop->loop());
        loop->run();
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::pair<int, unsigned long>>{{SIGHUP, 1}}));
    EXPECT_FALSE(loop->run());
}

} // namespace
