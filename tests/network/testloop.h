#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"

#include <gtest/gtest.h>

#include <functional>

// A private loop for one test, run until nothing keeps it alive. A guard
// timer that does not keep the loop alive itself stops a loop that would
// otherwise hang (a test that deadlocks fails instead of timing out).

namespace Testing {

class LoopGuard : public Quillmere::Event::TimerHandler {
public:
    LoopGuard(Quillmere::Event::Loop& loop, double seconds) : _loop(loop), _timer(this, seconds)
    {
        _timer.start(_loop.loop());
        ev_unref(_loop.loop());
    }

    ~LoopGuard() override
    {
        if (!_timer.running()) return;
        ev_ref(_loop.loop());
        _timer.stop();
    }

    bool fired = false;

    using TimerHandler::onExpired;
    void onExpired() override
    {
        ev_ref(_loop.loop());
        fired = true;
        _loop.stop();
    }

private:
    Quillmere::Event::Loop& _loop;
    Quillmere::Event::TimerWatcher _timer;
};

// Calls a function at every expiry of a repeating timer until it returns
// false (then the timer stops).
class Ticker : public Quillmere::Event::TimerHandler {
public:
    Ticker(Quillmere::Event::Loop& loop, double interval, std::function<bool()> tick)
        : _loop(loop), _timer(this, interval, interval), _tick(std::move(tick))
    {
        _timer.start(_loop.loop());
    }

    using TimerHandler::onExpired;
    void onExpired() override
    {
        if (!_tick()) _timer.stop();
    }

private:
    Quillmere::Event::Loop& _loop;
    Quillmere::Event::TimerWatcher _timer;
    std::function<bool()> _tick;
};

inline void runLoop(Quillmere::Event::Loop& loop)
{
    LoopGuard guard(loop, 30.0);
    loop.run();
    ASSERT_FALSE(guard.fired) << "the loop did not finish";
}

} // namespace Testing
