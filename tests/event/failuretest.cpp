/*
 * Checks how failures travel: an exception leaves a handler or a guarded callable, is turned into
 * one line of text, and that line goes to the installed hook, or to standard error if there is
 * none or the hook itself throws. The hook is state shared by all the tests here, so each test
 * puts back the one it found. The watcher tests drive real event loops with handlers that throw,
 * then compare the lines collected, whether the watcher still runs and how often its handler was
 * called.
 */
#include "event/failure.h"
#include "event/loop.h"
#include "event/watcher.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Event;

namespace {

// Installs a hook that collects lines, and puts the earlier one back.
class Lines {
public:
    Lines()
    {
        // The hook keeps a pointer to this object, so the object must stay in place for as long as
        // the hook is installed.
        _previous = setFailureHook([this](char const* text) { lines.emplace_back(text); });
    }
    // The destructor's body runs before the members are destroyed, so the hook is gone before the
    // vector it appends to.
    ~Lines() { setFailureHook(std::move(_previous)); }
    std::vector<std::string> lines;

private:
    FailureHook _previous;
};

// Runs `body` with TZ set to a zone that is never UTC, then restores it.
void outsideUtc(std::function<void()> const& body)
{
    char const* old = std::getenv("TZ");
    // Copied because the setenv() below may invalidate the text getenv() points to.
    std::string saved = old != nullptr ? old : "";
    // This zone is four or five hours behind UTC, so a stamp in local time would miss the
    // five-second tolerance of the test by far.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    body();
    // An unset TZ and an empty one both leave `saved` empty; only `old` tells them apart, and they
    // can mean different zones.
    if (old != nullptr) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(FailureHook, DefaultIsOneUtcStampedLineOnStandardError)
{
    FailureHook previous = setFailureHook(nullptr);
    std::string output;
    outsideUtc([&] {
        testing::internal::CaptureStderr();
        reportFailure("disk full");
        output = testing::internal::GetCapturedStderr();
    });
    std::smatch match;
    // The whole output must match, so a second line or any text around the first fails. `match`
    // refers into `output`, which must stay unchanged while it is used.
    ASSERT_TRUE(std::regex_match(output, match, std::regex(R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] disk full\n)")))
        << output;
    // The stamp is UTC: read back as UTC it is the current time.
    struct tm parts {};
    ASSERT_NE(strptime(match[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr);
    // timegm() reads the parts as UTC whatever TZ says; mktime() would apply the local zone.
    long difference = static_cast<long>(timegm(&parts) - std::time(nullptr));
    EXPECT_LE(std::labs(difference), 5) << match[1];
    setFailureHook(std::move(previous));
}

TEST(FailureHook, ReplacedHookGetsTheTextAndAThrowingHookFallsBackToTheLine)
{
    FailureHook previous = setFailureHook(nullptr);
    std::vector<std::string> first;
    // The return value is the hook replaced, which is empty here because the default was in force.
    EXPECT_FALSE(setFailureHook([&](char const* text) { first.emplace_back(text); }));
    testing::internal::CaptureStderr();
    reportFailure("one");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(first, (std::vector<std::string>{"one"}));

    FailureHook replaced = setFailureHook([](char const*) { throw std::runtime_error("hook broke"); });
    ASSERT_TRUE(replaced);
    replaced("two");
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));
    testing::internal::CaptureStderr();
    reportFailure("three");
    std::string output = testing::internal::GetCapturedStderr();
    // The 19 characters are a date of 10, a space and a time of 8.
    EXPECT_TRUE(std::regex_match(output, std::regex(R"(\[[-0-9: ]{19}\] three\n)"))) << output;

    EXPECT_TRUE(setFailureHook(nullptr));
    setFailureHook(std::move(previous));
}

TEST(FailureHook, GuardReportsWhereAndContainsWithTheText)
{
    Lines hook;
    std::vector<std::string> contained;
    auto contain = [&](char const* text) { contained.emplace_back(text); };
    EXPECT_TRUE(guard("step", [] {}, contain));
    EXPECT_FALSE(guard("step", [] { throw std::logic_error("bad state"); }, contain));
    // An int carries no message, so the text becomes "unknown exception".
    EXPECT_FALSE(guard("step", [] { throw 3; }, contain));
    // A containment that throws is reported too, and nothing escapes.
    EXPECT_FALSE(guard("step", [] { throw std::runtime_error("first"); },
                       [](char const*) { throw std::runtime_error("second"); }));
    // The containment gets the bare text, while the hook gets it behind "step failed: ". The
    // successful step adds to neither.
    EXPECT_EQ(contained, (std::vector<std::string>{"bad state", "unknown exception"}));
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"step failed: bad state", "step failed: unknown exception",
                                                    "step failed: first", "step failed: second"}));
}

// Every handler interface; the first call throws, later ones count.
class Throwing : public IoHandler, public TimerHandler, public IdleHandler, public SyncHandler, public SignalHandler {
public:
    void onReadable(int) override { call(); }
    void onExpired() override { call(); }
    void onIdle() override { call(); }
    void onSynchronize() override { call(); }
    void onSignal(int) override { call(); }

    int calls = 0;
    bool standard = true;

private:
    void call()
    {
        // Counted before the throw, so that the failing call too ends a turn() that waits for it.
        if (++calls > 1) return;
        if (standard) throw std::runtime_error("boom");
        throw 42;
    }
};

// Turns the loop until `done` or a bounded number of turns has passed.
void turn(Loop& loop, std::function<bool()> const& done)
{
    // A turn waits for an event while a watcher is active, but returns at once when none is. A
    // condition that never holds therefore costs 2000 quick turns once the watcher has stopped.
    for (int i = 0; i < 2000 && !done(); ++i) loop.run(EVRUN_ONCE);
}

struct Outcome {
    bool running;    // the watcher after the failing call
    // The handler's total, with the throwing call included: 1 means that nothing followed it, 2
    // that one later event was served.
    int laterCalls;  // calls once another event came (or the loop turned again)
};

// A watcher whose handler throws is reported, and the loop goes on: I/O,
// timer and idle watchers are stopped (they would call again at once),
// async and signal watchers keep serving later events.
TEST(WatcherFailure, ReportedAndContainedPerKind)
{
    struct Case {
        char const* kind;
        bool standard;
        char const* line;
        bool running;
        int laterCalls;
        std::function<Outcome(Throwing&)> run;
    };
    Case const cases[] = {
        {"io", true, "I/O handler failed: boom", false, 1,
         [](Throwing& handler) {
             ThreadLoop loop;
             int fds[2];
             // A count of -1 matches no expected value, so a failed setup fails the case.
             if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return Outcome{true, -1};
             IoWatcher watcher(&handler, fds[0], EV_READ);
             watcher.start(loop.loop());
             (void)!write(fds[1], "x", 1);
             turn(loop, [&] { return handler.calls > 0; });
             Outcome outcome{watcher.running(), 0};
             // The byte is still unread: a running watcher would fire again.
             turn(loop, [] { return false; });
             outcome.laterCalls = handler.calls;
             close(fds[0]);
             close(fds[1]);
             return outcome;
         }},
        {"repeating timer", true, "timer handler failed: boom", false, 1,
         [](Throwing& handler) {
             ThreadLoop loop;
             TimerWatcher watcher(&handler, 0.001, 0.001);
             watcher.start(loop.loop());
             turn(loop, [&] { return handler.calls > 0; });
             Outcome outcome{watcher.running(), 0};
             loop.run(); // nothing is left to keep it running
             outcome.laterCalls = handler.calls;
             return outcome;
         }},
        {"idle", false, "idle handler failed: unknown exception", false, 1,
         [](Throwing& handler) {
             ThreadLoop loop;
             IdleWatcher watcher(&handler);
             watcher.start(loop.loop());
             turn(loop, [&] { return handler.calls > 0; });
             Outcome outcome{watcher.running(), 0};
             // An idle watcher that was still active would keep this run from returning.
             loop.run();
             outcome.laterCalls = handler.calls;
             return outcome;
         }},
        {"async", true, "async handler failed: boom", true, 2,
         [](Throwing& handler) {
             ThreadLoop loop;
             SyncWatcher watcher(&handler);
             watcher.start(loop.loop());
             watcher.send();
             turn(loop, [&] { return handler.calls > 0; });
             Outcome outcome{watcher.running(), 0};
             // The first send was used up by the call that threw, so a second call needs a new
             // one.
             watcher.send();
             turn(loop, [&] { return handler.calls > 1; });
             outcome.laterCalls = handler.calls;
             return outcome;
         }},
        {"signal", true, "signal handler failed: boom", true, 2,
         [](Throwing& handler) {
             // This loop is shared and outlives the case, unlike the local loops above, so the
             // watcher must be off it before the case returns.
             MainLoop* loop = MainLoop::instance();
             SignalWatcher watcher(&handler, SIGUSR1);
             // Must come before the first kill(): the default action of SIGUSR1 ends the process.
             watcher.start(loop->loop());
             ::kill(getpid(), SIGUSR1);
             turn(*loop, [&] { return handler.calls > 0; });
             Outcome outcome{watcher.running(), 0};
             ::kill(getpid(), SIGUSR1);
             turn(*loop, [&] { return handler.calls > 1; });
             outcome.laterCalls = handler.calls;
             watcher.stop();
             return outcome;
         }},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.kind);
        // A new hook and handler for each case, so the single line expected below also shows that
        // later calls reported nothing.
        Lines hook;
        Throwing handler;
        handler.standard = test.standard;
        Outcome outcome = test.run(handler);
        EXPECT_EQ(hook.lines, (std::vector<std::string>{test.line}));
        EXPECT_EQ(outcome.running, test.running);
        EXPECT_EQ(outcome.laterCalls, test.laterCalls);
    }
}

// Destroys its own watcher, then throws: the report must not touch the
// destroyed watcher.
class SelfDestroying : public TimerHandler {
public:
    void onExpired() override
    {
        // The watcher is destroyed while its own callback is still on the stack, so only the
        // handler is left when the exception arrives.
        watcher.reset();
        throw std::runtime_error("gone");
    }
    std::unique_ptr<TimerWatcher> watcher;
};

TEST(WatcherFailure, HandlerThatDestroyedItsWatcher)
{
    Lines hook;
    ThreadLoop loop;
    SelfDestroying handler;
    handler.watcher = std::make_unique<TimerWatcher>(&handler, 0.001, 0.001);
    handler.watcher->start(loop.loop());
    // Returns because the loop's only watcher is gone, although the timer was a repeating one.
    loop.run();
    EXPECT_EQ(handler.watcher, nullptr);
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"timer handler failed: gone"}));
}

} // namespace
