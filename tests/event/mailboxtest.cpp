#include "event/failure.h"
#include "event/loop.h"
#include "event/mailbox.h"
#include "event/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quillmere::Event;

namespace {

// Bounds a test that would otherwise wait for ever on a lost wake-up: when
// it fires, the test fails, the loop's run ends, and a test that turns the
// loop itself stops turning it (fired()), so that the test ends on what did
// not run instead of hanging.
class Backstop : public TimerHandler {
public:
    static constexpr double seconds = 120.0;

    explicit Backstop(Loop& loop) : _loop(loop), _timer(this, seconds)
    {
        _timer.start(loop.loop());
        ev_unref(loop.loop()); // the backstop alone keeps no loop running
    }
    ~Backstop()
    {
        if (!_fired) ev_ref(_loop.loop());
        _timer.stop();
    }
    void onExpired() override
    {
        // A timer that has fired is stopped: libev no longer counts it.
        ev_ref(_loop.loop());
        _fired = true;
        ADD_FAILURE() << "a wake-up was lost: the loop waited " << seconds << " s for its tasks";
        _loop.stop();
    }

    bool fired() const { return _fired; }

private:
    Loop& _loop;
    TimerWatcher _timer;
    bool _fired = false;
};

// One turn of the loop: every watcher due now runs once.
void turn(Loop& loop) { ev_run(loop.loop(), EVRUN_NOWAIT); }

TEST(Mailbox, TasksRunInTheirOrderOneATurn)
{
    ThreadLoop loop;
    Mailbox mailbox;
    std::vector<int> ran;
    // Posted before the start: they wait for it.
    for (int task = 0; task < 3; ++task) ASSERT_TRUE(mailbox.post([&ran, task] { ran.push_back(task); }));
    turn(loop);
    EXPECT_TRUE(ran.empty());
    mailbox.start(&loop);
    // A turn may need the wake-up's own pipe first; each turn runs one task
    // at most, whatever else waits.
    std::vector<size_t> counts;
    Backstop backstop(loop);
    for (int index = 0; index < 8 && ran.size() < 3 && !backstop.fired(); ++index) {
        size_t const before = ran.size();
        ev_run(loop.loop(), EVRUN_ONCE);
        counts.push_back(ran.size() - before);
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (size_t count : counts) EXPECT_LE(count, 1u);
    mailbox.stop();
}

// Tasks posted first run ahead of every task waiting that was not, in the
// order they were posted, one a turn as the others; one posted first after
// others have begun to run goes ahead of those still waiting. A close drops
// them too.
TEST(Mailbox, TasksPostedFirstRunAheadOfTheOthersInTheirOrder)
{
    ThreadLoop loop;
    Mailbox mailbox;
    std::vector<std::string> ran;
    auto const post = [&](std::string const& name, bool first) {
        ASSERT_TRUE(mailbox.post([&ran, name] { ran.push_back(name); }, first));
    };
    post("0", false);
    post("1", false);
    post("a", true);
    post("2", false);
    post("b", true);
    mailbox.start(&loop);
    Backstop backstop(loop);
    while (ran.size() < 2 && !backstop.fired()) ev_run(loop.loop(), EVRUN_ONCE);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    while (ran.size() < 3 && !backstop.fired()) ev_run(loop.loop(), EVRUN_ONCE);
    post("c", true);
    while (ran.size() < 6 && !backstop.fired()) ev_run(loop.loop(), EVRUN_ONCE);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "0", "c", "1", "2"}));

    auto held = std::make_shared<int>(0);
    mailbox.post([held] {}, true);
    mailbox.post([held] {}, false);
    EXPECT_EQ(held.use_count(), 3);
    mailbox.close();
    EXPECT_EQ(held.use_count(), 1);
    mailbox.stop();
}

TEST(Mailbox, ATaskPostedByATaskRunsInALaterTurn)
{
    ThreadLoop loop;
    Mailbox mailbox;
    mailbox.start(&loop);
    std::vector<std::string> ran;
    mailbox.post([&] {
        ran.push_back("first");
        mailbox.post([&] { ran.push_back("posted inside"); });
        // Both are in the box now; the one posted inside goes after this.
        ran.push_back("first done");
    });
    mailbox.post([&] { ran.push_back("second"); });
    Backstop backstop(loop);
    while (ran.size() < 4 && !backstop.fired()) {
        size_t const before = ran.size();
        ev_run(loop.loop(), EVRUN_ONCE);
        // The task that posts is not followed by the task it posted in the
        // same turn.
        if (before == 0) {
            EXPECT_EQ(ran.size(), 2u);
        }
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first done", "second", "posted inside"}));
    mailbox.stop();
}

TEST(Mailbox, PostsFromSeveralThreadsAllRunInEachThreadsOrder)
{
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    ThreadLoop loop;
    Mailbox mailbox;
    mailbox.start(&loop);
    // Touched by the loop's thread only (the tasks run there).
    std::vector<std::vector<int>> seen(threads);
    int total = 0;
    std::vector<std::thread> posters;
    std::atomic<int> ready{0};
    for (int thread = 0; thread < threads; ++thread) {
        posters.emplace_back([&, thread] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            for (int number = 0; number < perThread; ++number) {
                mailbox.post([&, thread, number] {
                    seen[thread].push_back(number);
                    if (++total == threads * perThread) loop.stop();
                });
            }
        });
    }
    {
        // The mailbox's watcher keeps the loop running until the last task
        // ends it; a wake-up lost on the way would leave it waiting.
        Backstop backstop(loop);
        loop.run();
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(total, threads * perThread);
    for (int thread = 0; thread < threads; ++thread) {
        ASSERT_EQ(seen[thread].size(), size_t(perThread)) << "thread " << thread;
        for (int number = 0; number < perThread; ++number) {
            if (seen[thread][number] != number) {
                ADD_FAILURE() << "thread " << thread << ": task " << seen[thread][number] << " ran as number "
                              << number;
                break;
            }
        }
    }
    mailbox.stop();
}

TEST(Mailbox, TasksLeftWhenItGoesOrClosesAreDroppedNeverRun)
{
    ThreadLoop loop;
    auto held = std::make_shared<int>(0);
    bool ran = false;
    {
        Mailbox mailbox;
        mailbox.start(&loop);
        mailbox.post([held, &ran] { ran = true; });
        EXPECT_EQ(held.use_count(), 2);
    }
    // The task went with the mailbox, and what it held with it.
    EXPECT_EQ(held.use_count(), 1);
    turn(loop);
    EXPECT_FALSE(ran);

    Mailbox mailbox;
    mailbox.start(&loop);
    mailbox.post([held, &ran] { ran = true; });
    mailbox.close();
    EXPECT_FALSE(mailbox.open());
    EXPECT_EQ(held.use_count(), 1);
    // Refused once closed: dropped at once, on the caller's thread.
    EXPECT_FALSE(mailbox.post([held, &ran] { ran = true; }));
    EXPECT_EQ(held.use_count(), 1);
    turn(loop);
    turn(loop);
    EXPECT_FALSE(ran);
    mailbox.stop();
}

TEST(Mailbox, ATaskThatThrowsIsReportedAndTheNextStillRuns)
{
    ThreadLoop loop;
    std::vector<std::string> reported;
    FailureHook const previous = setFailureHook([&reported](char const* text) { reported.emplace_back(text); });
    Mailbox mailbox;
    mailbox.start(&loop);
    bool next = false;
    mailbox.post([] { throw std::runtime_error("no"); });
    mailbox.post([&] {
        next = true;
        loop.stop();
    });
    {
        Backstop backstop(loop);
        loop.run();
    }
    setFailureHook(previous);
    EXPECT_TRUE(next);
    EXPECT_EQ(reported, (std::vector<std::string>{"mailbox task failed: no"}));
    mailbox.stop();
}

} // namespace
