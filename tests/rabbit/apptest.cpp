// The broker application base and the RPC application on the process's
// default loop, with the connection on a thread of its own: one instance
// per process, exit status, signals and the graceful stop, failures of the
// connection and of the server's channel, and the connection served while
// the main loop is busy.

#include "brokerfixture.h"

#include "rabbit/appcall.h"
#include "rabbit/apprpcserver.h"

#include "amqp/envelope.h"
#include "amqp/message.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using Quillmere::Rabbit::Endpoint;
using Quillmere::Rabbit::App::Call;
using Quillmere::Rabbit::App::Base;
using Quillmere::Rabbit::App::RpcServer;
using Quillmere::Rabbit::Rpc::Callback;
using Quillmere::Rabbit::Rpc::Server;
using namespace RabbitTest;

namespace {

const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

AMQP::Address address(std::string const& login = "guest:guest") { return AMQP::Address(brokerAddress(login)); }

// An RPC application whose handler the test supplies; it records what it
// hears in order, and counts the calls that were handed a server (which
// lives on the broker thread, so the handler on the main loop gets none).
class TestApp : public RpcServer {
public:
    template <typename Source>
    explicit TestApp(Source const& source, unsigned long qos = 10) : RpcServer(address(), source, qos)
    {
    }

    void onStarted(Server* server, std::string_view const&) override
    {
        events.push_back("started");
        if (server != nullptr) ++servers;
        if (started) started();
    }
    void onCalled(Server* server, AMQP::Message const& request, Callback& callback) override
    {
        events.push_back("called");
        if (server != nullptr) ++servers;
        if (called) called(server, request, callback);
    }
    void onExit(int signum, unsigned long count) override
    {
        events.push_back("signal");
        RpcServer::onExit(signum, count);
        if (exited) exited();
    }
    void onStopped(Server* server) override
    {
        events.push_back("stopped");
        if (server != nullptr) ++servers;
        RpcServer::onStopped(server);
    }

    std::function<void(Server*, AMQP::Message const&, Callback&)> called;
    std::function<void()> exited;
    std::function<void()> started;
    std::vector<std::string> events;
    int servers = 0;
};

// Declares the queue `requests` and a reply queue for `caller`; the reply
// queue's name, empty when the loop ran out of time first.
std::string declareQueues(Loop& loop, Client& caller, std::string const& requests)
{
    std::string replies;
    caller.declare(requests, [&] {
        caller.declareReplies([&](std::string const& name) {
            replies = name;
            caller.listen(replies);
            loop.stop();
        });
    });
    return loop.run() ? replies : std::string();
}

// Waits until `expected` replies have reached `caller` on `replies`, then
// counts what is left in `requests` and closes the client's connection;
// the count, -1 when the replies never came.
int leftAfterReplies(Loop& loop, Connection& client, Client& caller, std::string const& requests,
                     std::string const& replies, size_t expected)
{
    int left = -1;
    auto settle = [&] {
        if (caller.replies.size() < expected) return;
        caller.count(requests, [&](uint32_t count) {
            left = static_cast<int>(count);
            client.get()->close();
        });
    };
    caller.listen(replies, [&](Reply const&) { settle(); });
    settle();
    loop.run();
    return left;
}

// A way a request ends, and what it answers and writes.
struct EndingCase {
    char const* id;
    // What the handler does with the request's first delivery.
    std::function<void(Callback&)> handle;
    // The reply's body and code.
    char const* body;
    int code;
    // What the log says after "request <id>: "; null for nothing.
    char const* line;
};

// Runs `app` until `done` holds (looked at every 10 ms on `guard`'s loop),
// then stops it as a signal would; its status, and what it wrote on
// standard error into `written`.
int runUntil(TestApp& app, Loop& guard, std::string& written, std::function<bool()> done)
{
    ev_timer settle;
    ev_timer_init(
        &settle,
        [](struct ev_loop* loop, ev_timer* timer, int) {
            auto* holds = static_cast<std::function<bool()>*>(timer->data);
            if (!(*holds)()) return;
            ev_timer_stop(loop, timer);
            std::raise(SIGTERM);
        },
        0.01, 0.01);
    settle.data = &done;
    ev_timer_start(guard.get(), &settle);
    ::testing::internal::CaptureStderr();
    int const status = app.run();
    written = ::testing::internal::GetCapturedStderr();
    ev_timer_stop(guard.get(), &settle);
    return status;
}

int countLines(std::string const& text, std::string const& pattern)
{
    std::regex expression(pattern);
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += std::regex_search(line, expression) ? 1 : 0;
    return count;
}

TEST(AppTest, OneInstancePerProcess)
{
    auto first = std::make_unique<Base>(address());
    try {
        Base second(address());
        ADD_FAILURE() << "a second instance was made";
    } catch (std::logic_error const& error) {
        EXPECT_STREQ(error.what(), "More than one instance running of Rabbit::App::Base");
    }
    first.reset();
    // A prefetch count that does not fit the protocol is refused, and the
    // refused application leaves no instance behind.
    EXPECT_THROW(TestApp(std::string_view("q"), 65536), std::runtime_error);
    EXPECT_NO_THROW(Base third(address()));
}

// A broker that refuses the login: one error line, and a failure status
// so that the process does not end as if it had stopped in order.
TEST(AppTest, RefusedLoginEndsWithFailureStatus)
{
    Loop guard(true);
    Base app(address("guest:wrong-password"));
    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(app.failed());
    EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] RabbitMQ connection error: ACCESS_REFUSED"), 1) << written;
    EXPECT_EQ(countLines(written, "."), 1) << written;
}

// A signal while the broker-named queue is still being declared: the stop
// waits for the declaration and closes without ever consuming.
TEST(AppTest, SignalWhileDeclaringStopsCleanly)
{
    Loop guard(true);
    TestApp app(Endpoint("amq.direct:" + uniqueName("declaring")));
    std::raise(SIGTERM);
    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app.events, (std::vector<std::string>{"signal", "stopped"}));
    EXPECT_EQ(written, "");
}

// TERM while requests are in progress: their answers are still published
// and confirmed before the channel closes; requests that come after the
// signal stay in the queue; run() returns 0. The handler's calls, on the
// main loop, are handed no server.
TEST(AppTest, SignalStopsAfterOperationsInProgressAnswered)
{
    Loop loop(true);
    Connection client(loop);
    Client caller(client.get());
    std::string const requests = uniqueName("app-requests");
    std::string const replies = declareQueues(loop, caller, requests);
    ASSERT_FALSE(replies.empty());

    TestApp app{std::string_view(requests)};
    std::vector<Callback> inProgress;
    app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
        inProgress.push_back(callback);
        if (inProgress.size() == 3) std::raise(SIGTERM);
    };
    app.exited = [&] {
        caller.request(requests, "after the signal", replies, "late-1");
        caller.request(requests, "after the signal", replies, "late-2");
        app.toBroker([&] { EXPECT_FALSE(app.server().stop()); });
        loop.later([&] {
            for (size_t i = 0; i < inProgress.size(); ++i) {
                app.events.push_back("answer");
                EXPECT_TRUE(inProgress[i].success(AMQP::Envelope("answer " + std::to_string(i))));
            }
        });
    };
    for (int i = 0; i < 3; ++i) caller.request(requests, "work", replies, "c" + std::to_string(i));

    int status = app.run();
    ASSERT_FALSE(loop.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app.events, (std::vector<std::string>{"started", "called", "called", "called", "signal", "answer",
                                                    "answer", "answer", "stopped"}));
    EXPECT_EQ(app.servers, 0);
    EXPECT_EQ(app.server().consumer().acked(), 3u);
    EXPECT_EQ(app.server().consumer().active(), 0u);

    // The replies reached the caller; the late requests wait in the queue.
    int const left = leftAfterReplies(loop, client, caller, requests, replies, 3);
    ASSERT_EQ(caller.replies.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(caller.replies[i].body, "answer " + std::to_string(i));
    EXPECT_EQ(left, 2);
}

// An application that asks the broker for a heartbeat every five seconds:
// one missed for a few seconds by a machine under load is no silence yet.
class HastyApp : public TestApp {
public:
    using TestApp::TestApp;

    uint16_t onNegotiate(AMQP::TcpConnection* connection, uint16_t) override
    {
        return TestApp::onNegotiate(connection, 5);
    }
};

// Keeps the calling thread busy, looking at nothing, until `done` holds or
// `seconds` have passed; whether `done` held.
bool busyUntil(std::function<bool()> const& done, double seconds)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
    }
    return done();
}

// Runs `work` on the application's broker thread and returns its result,
// waiting for it there.
template <typename Work>
auto onBroker(Base& app, Work work) -> decltype(work())
{
    std::promise<decltype(work())> result;
    app.toBroker([&] { result.set_value(work()); });
    return result.get_future().get();
}

// Waits (bounded) until `requests` holds `count` ready messages; the last
// count.
uint32_t waitForQueued(ThreadedCaller& caller, std::string const& requests, uint32_t count)
{
    uint32_t found = caller.count(requests);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found != count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = caller.count(requests);
    }
    return found;
}

// A request handed to the main loop while a signal is on its way there:
// the signal is seen first and the request goes back to the queue unread,
// however the loop finds the two. The first request's handler keeps the
// loop busy until the second has reached the application and only then
// raises the signal, so both wait for the loop's next turn together.
TEST(AppTest, ARequestThatMeetsTheSignalOnTheLoopGoesBackUnread)
{
    Loop loop(true);
    Connection client(loop);
    Client caller(client.get());
    std::string const requests = uniqueName("app-requests");
    std::string const replies = declareQueues(loop, caller, requests);
    ASSERT_FALSE(replies.empty());

    class Counting : public TestApp {
    public:
        using TestApp::TestApp;
        bool onAnnounced(uint64_t size) override
        {
            ++announced;
            return TestApp::onAnnounced(size);
        }
        std::atomic<int> announced{0};
    };
    Counting app{std::string_view(requests)};
    std::vector<Callback> inProgress;
    app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
        inProgress.push_back(callback);
        if (inProgress.size() != 1) return;
        // The second request announced (the first, with nothing in hand,
        // was taken without asking), then read and handed over on the
        // broker thread meanwhile (a moment is ample for that; should it
        // take longer, the stop takes the request back there instead).
        EXPECT_TRUE(busyUntil([&] { return app.announced == 1; }, 60));
        busyUntil([] { return false; }, 0.5);
        std::raise(SIGTERM);
    };
    app.exited = [&] {
        loop.later([&] {
            for (Callback& callback : inProgress) EXPECT_TRUE(callback.success(AMQP::Envelope("answer")));
        });
    };
    for (int i = 0; i < 2; ++i) caller.request(requests, "work", replies, "r" + std::to_string(i));

    int status = app.run();
    ASSERT_FALSE(loop.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app.events, (std::vector<std::string>{"started", "called", "signal", "stopped"}));
    EXPECT_EQ(inProgress.size(), 1u);

    // One answer; the other request waits in the queue.
    int const left = leftAfterReplies(loop, client, caller, requests, replies, 1);
    EXPECT_EQ(caller.replies.size(), 1u);
    EXPECT_EQ(left, 1);
}

// A request that the application sends first (a short one) goes to the
// main loop ahead of the requests waiting there that it does not: while the
// loop is busy with a first request, two long ones and then a short one
// arrive and are handed over; once the loop is free, the short one is
// called before the long ones, which keep their order.
TEST(AppTest, ARequestSentFirstPassesThoseWaitingForTheLoop)
{
    class Sorting : public TestApp {
    public:
        using TestApp::TestApp;
        uint64_t onArrived(AMQP::Message const& request) override
        {
            ++arrived;
            return std::string_view(request.body(), request.bodySize()) == "short" ? 1 : 2;
        }
        bool goesFirst(uint64_t weight) override { return weight == 1; }
        std::atomic<int> arrived{0};
    };
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-first");
    caller.declare(requests);
    Loop guard(true, 300);
    Sorting app{std::string_view(requests), 10};
    std::vector<std::string> order;
    app.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string const body(request.body(), request.bodySize());
        order.push_back(body);
        if (body == "work") {
            for (char const* name : {"long-1", "long-2", "short"}) caller.request(requests, name, name);
            EXPECT_TRUE(busyUntil([&] { return app.arrived == 4; }, 60));
            // The broker thread has handed the last one over once it runs
            // a task after it.
            onBroker(app, [] { return 0; });
        }
        EXPECT_TRUE(callback.success(AMQP::Envelope(body)));
        if (order.size() == 4) std::raise(SIGTERM);
    };
    caller.request(requests, "work", "work");

    ::testing::internal::CaptureStderr();
    int const status = app.run();
    std::string const written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(written, "");
    EXPECT_EQ(order, (std::vector<std::string>{"work", "short", "long-1", "long-2"}));
    EXPECT_TRUE(caller.waitForReplies(4, 60));
}

// One request keeps the main loop busy, without a look at anything, for
// more than twice the broker's own send time-out (30 s) and thirteen
// heartbeat intervals, while ten requests of 2 MB arrive: the broker
// connection is served on its own thread meanwhile (heartbeats both ways,
// the deliveries read), so the broker neither drops the application nor
// stops; every request is answered once and the run ends in order.
TEST(AppTest, TheConnectionIsServedWhileTheLoopIsBusy)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-busy");
    caller.declare(requests);
    Loop guard(true, 300);
    HastyApp app{std::string_view(requests), 100};
    app.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string const body(request.body(), request.bodySize());
        if (body == "work") {
            for (int i = 0; i < 10; ++i) {
                caller.request(requests, std::string(2 << 20, 'x'), "large-" + std::to_string(i));
            }
            busyUntil([] { return false; }, 65);
        }
        EXPECT_TRUE(callback.success(AMQP::Envelope(std::to_string(body.size()))));
        if (app.events.size() == 12) std::raise(SIGTERM);
    };
    caller.request(requests, "work", "busy");

    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(written, "");
    ASSERT_TRUE(caller.waitForReplies(11, 60));
    auto const replies = caller.replies();
    ASSERT_EQ(replies.size(), 11u);
    std::map<std::string, std::string> bodies;
    for (auto const& reply : replies) bodies[reply.correlationID.value_or("")] = reply.body;
    EXPECT_EQ(bodies.size(), 11u);
    EXPECT_EQ(bodies["busy"], "4");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bodies["large-" + std::to_string(i)], std::to_string(2 << 20));
    EXPECT_EQ(app.server().consumer().acked(), 11u);
    EXPECT_EQ(caller.count(requests), 0u);
}

// A request whose handler keeps the main loop busy past the callback's
// deadline is failed with the deadline's text while the loop is still
// busy: the caller, on a thread of its own, hears the answer before the
// handler returns, and the handler's own late answer is dropped.
TEST(AppTest, ADeadlineIsAnsweredWhileTheLoopIsBusy)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-deadline");
    caller.declare(requests);
    Loop guard(true, 120);
    TestApp app{std::string_view(requests)};
    bool heard = false;
    app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
        Call* call = Call::of(callback);
        ASSERT_NE(call, nullptr);
        call->deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1),
                       "Request deadline: not done after 1 second");
        heard = busyUntil([&] { return !caller.replies().empty(); }, 60);
        callback.success(AMQP::Envelope("too late"));
        std::raise(SIGTERM);
    };
    caller.request(requests, "work", "slow");

    int status = app.run();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(heard);
    // Whatever the handler's answer did, it did before the stop ended.
    auto const replies = caller.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "Request deadline: not done after 1 second");
    EXPECT_EQ(replies[0].code, 500);
    EXPECT_EQ(app.server().consumer().acked(), 1u);
}

// The handler's thread reads a request's deadline as its alarm on the
// broker thread watches it (Call::due), with the request: from its arrival
// with deadlines for every request, and none without; a deadline of the
// handler's own counts at once.
TEST(AppTest, TheHandlersThreadReadsTheDeadlineOfItsRequest)
{
    struct Case {
        char const* name;
        unsigned seconds; // for every request; 0: none
    };
    Case const cases[] = {{"with deadlines", 60}, {"without", 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedCaller caller;
        std::string const requests = uniqueName("app-due");
        caller.declare(requests);
        Loop guard(true);
        TestApp app{std::string_view(requests)};
        if (c.seconds != 0) app.deadlines(c.seconds, "Request deadline");
        std::optional<std::chrono::steady_clock::time_point> due;
        std::chrono::steady_clock::time_point arrival;
        std::optional<std::chrono::steady_clock::time_point> own;
        auto const later = std::chrono::steady_clock::now() + std::chrono::hours(1);
        app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
            Call* call = Call::of(callback);
            ASSERT_NE(call, nullptr);
            arrival = callback.arrival();
            due = call->due()->load();
            call->deadline(later, "Request deadline of its own");
            own = call->due()->load();
            callback.success(AMQP::Envelope("done"));
            std::raise(SIGTERM);
        };
        caller.request(requests, "work", "due");
        EXPECT_EQ(app.run(), 0);
        ASSERT_FALSE(guard.expired());
        ASSERT_TRUE(due && own);
        if (c.seconds != 0) EXPECT_EQ(*due, arrival + std::chrono::seconds(c.seconds));
        else EXPECT_EQ(*due, std::chrono::steady_clock::time_point::max());
        EXPECT_EQ(*own, later);
    }
}

// With a deadline for every request from its arrival, a request that
// waits behind another that keeps the main loop busy cannot begin within
// half of its time: the broker thread gives it back to the queue unread
// (the handler never hears of that delivery), instead of letting it meet
// its deadline inside the application; none comes back while the busy one
// is in hand (another consumer would take it), and once that has ended it
// comes again, is handed to the handler and answered. Neither writes a
// line.
TEST(AppTest, ARequestWaitingForTheBusyLoopGoesBackAtHalfItsTime)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-waiting");
    caller.declare(requests);
    Loop guard(true, 120);
    TestApp app{std::string_view(requests)};
    app.deadlines(4, "Request deadline: not done after 4 seconds");
    bool givenBack = false;
    std::vector<std::string> calls;
    app.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        calls.push_back(request.correlationID());
        if (calls.size() == 1) {
            // Busy until the second request has gone back to the queue.
            auto const rejected = [&] { return onBroker(app, [&] { return app.server().consumer().rejected(); }); };
            givenBack = busyUntil([&] { return rejected() == 1; }, 60);
            // In the queue, for another consumer: none comes back here while
            // this one is in hand.
            EXPECT_EQ(waitForQueued(caller, requests, 1), 1u);
            callback.success(AMQP::Envelope("first"));
            return;
        }
        callback.success(AMQP::Envelope("second"));
        std::raise(SIGTERM);
    };
    caller.request(requests, "work", "busy");
    caller.request(requests, "work", "waiting");

    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string const written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(givenBack);
    EXPECT_EQ(calls, (std::vector<std::string>{"busy", "waiting"}));
    ASSERT_TRUE(caller.waitForReplies(2, 60));
    std::map<std::string, std::string> bodies;
    for (auto const& reply : caller.replies()) bodies[reply.correlationID.value_or("")] = reply.body;
    EXPECT_EQ(bodies["waiting"], "second");
    EXPECT_EQ(app.server().consumer().consumed(), 3u);
    EXPECT_EQ(app.server().consumer().acked(), 2u);
    EXPECT_EQ(written, "");
}

// A request whose work has begun and that the handler hands back (it
// waits to be built again beside others that hold the rest) goes to the
// queue as the text the handler gives, with its properties and the time of
// its first delivery: it comes again with that text and the header, is
// answered once, and the first delivery is given back once the copy was
// confirmed. Neither writes a line.
TEST(AppTest, ABegunRequestHandedBackComesAgainAsItsTextWithItsTime)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-handback");
    caller.declare(requests);
    Loop guard(true, 120);
    TestApp app{std::string_view(requests)};
    app.deadlines(60, "Request deadline: not done after 60 seconds");
    std::vector<std::string> bodies;
    bool carried = false;
    app.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        bodies.emplace_back(request.body(), request.bodySize());
        Call* const call = Call::of(callback);
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(call->begin());
        if (bodies.size() == 1) {
            EXPECT_TRUE(call->handBack(std::make_shared<std::string const>("the text kept")));
            return;
        }
        carried = request.headers().contains(Quillmere::Rabbit::App::FIRSTDELIVERYHEADER);
        callback.success(AMQP::Envelope("built"));
        std::raise(SIGTERM);
    };
    caller.request(requests, "the body as it came", "again");

    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string const written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bodies, (std::vector<std::string>{"the body as it came", "the text kept"}));
    EXPECT_TRUE(carried);
    ASSERT_TRUE(caller.waitForReplies(1, 60));
    ASSERT_EQ(caller.replies().size(), 1u);
    EXPECT_EQ(caller.replies()[0].body, "built");
    EXPECT_EQ(caller.replies()[0].correlationID.value_or(""), "again");
    // The first delivery counts as given back (acknowledged with its copy
    // in the queue), the second as answered.
    EXPECT_EQ(app.server().consumer().consumed(), 2u);
    EXPECT_EQ(app.server().consumer().acked(), 1u);
    EXPECT_EQ(app.server().consumer().rejected(), 1u);
    EXPECT_EQ(written, "");
}

// Every way a request ends goes through its one end on the broker thread,
// which answers it or gives it back and writes its line, once: the
// handler's answer (with its note as the line, bytes outside printable
// ASCII as "?"), its failure, no answer at all (an empty one), a requeue
// (no line; the request comes again and is answered then), and a deadline
// passed while the handler held the request (the deadline's answer and
// line, and nothing of the handler's late answer), and a handler that
// refuses the request (its "invalid RPC call" line, naming the request).
TEST(AppTest, EachWayARequestEndsHasItsOneLine)
{
    using Case = EndingCase;
    std::vector<Callback> late;
    std::string const deadline = "Request deadline: not done after 1 second";
    Case const cases[] = {
        {"answered", [](Callback& c) { c.success(AMQP::Envelope("message")); }, "message", 0, nullptr},
        {"forced", [](Callback& c) { c.success(std::string("message"), "Image: Invalid image (x: refused)"); },
         "message", 0, "Image: Invalid image (x: refused)"},
        {"failed", [](Callback& c) { c.fail(500, AMQP::Envelope("HTML: too deep"), "HTML: too deep"); },
         "HTML: too deep", 500, "HTML: too deep"},
        {"hostile", [](Callback& c) { c.fail(500, AMQP::Envelope("a\nb"), "a\n[2020-01-01 00:00:00] b\xff"); },
         "a\nb", 500, "a?[2020-01-01 00:00:00] b?"},
        {"unanswered", [](Callback&) {}, "", 0, nullptr},
        {"requeued", [](Callback& c) { c.requeue(); }, "again", 0, nullptr},
        // Its line is the refusal's, written where the request ends.
        {"invalid", [](Callback&) { throw std::runtime_error("bad body"); }, "bad body", 500, nullptr},
        {"expired",
         [&](Callback& c) {
             ASSERT_NE(Call::of(c), nullptr);
             Call::of(c)->deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1), deadline);
             late.push_back(c);
         },
         deadline.c_str(), 500, deadline.c_str()},
    };
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-ends");
    caller.declare(requests);
    Loop guard(true, 120);
    TestApp app{std::string_view(requests)};
    std::map<std::string, int> deliveries;
    app.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string const id = request.correlationID();
        if (++deliveries[id] > 1) {
            callback.success(AMQP::Envelope("again"));
            return;
        }
        for (Case const& c : cases) {
            if (id == c.id) c.handle(callback);
        }
    };
    for (Case const& c : cases) caller.request(requests, "work", c.id);
    // Once every reply has come, the held request answers late, and the run
    // stops.
    std::string written;
    int const status = runUntil(app, guard, written, [&] {
        if (caller.replies().size() < std::size(cases)) return false;
        for (Callback& callback : late) EXPECT_TRUE(callback.success(AMQP::Envelope("too late"), "too late"));
        return true;
    });
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 0);
    auto const replies = caller.replies();
    EXPECT_EQ(replies.size(), std::size(cases));
    size_t lines = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<Reply> found;
        for (auto const& reply : replies) {
            if (reply.correlationID == c.id) found.push_back(reply);
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].body, c.body);
        EXPECT_EQ(found[0].code, c.code);
        std::string const name = std::string("request ") + c.id + ":";
        EXPECT_EQ(countLines(written, name), c.line != nullptr ? 1 : 0) << written;
        if (c.line != nullptr) {
            EXPECT_NE(written.find("] " + name + " " + c.line + "\n"), std::string::npos) << written;
            ++lines;
        }
    }
    EXPECT_EQ(countLines(written, "^\\[ [-0-9]+ [:0-9]+\\] invalid RPC call: bad body \\(request invalid\\)$"), 1)
        << written;
    EXPECT_EQ(countLines(written, "."), static_cast<int>(lines) + 1) << written;
    EXPECT_EQ(deliveries["requeued"], 2);
    EXPECT_EQ(app.server().consumer().acked(), std::size(cases));
}

// The link to the broker is cut while the main loop is busy with one
// request and four more have been handed to it: the broker thread knows of
// the loss at once and ends all five there, one line each, the busy one
// too (its answer, given after the loss, goes nowhere and says nothing
// more); the main loop, once free, begins none of the four (the handler
// never hears of them), and the run ends with a failure status. The broker
// has all five back.
TEST(AppTest, ALostConnectionBeginsNoRequestThatWaitsForTheLoop)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-lost");
    caller.declare(requests);
    Loop guard(true);
    TestApp app{std::string_view(requests)};
    int calls = 0;
    app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
        if (++calls != 1) return;
        // The consumer counts a delivery before its handler hands it on.
        auto const consumed = [&] { return onBroker(app, [&] { return app.server().consumer().consumed(); }); };
        EXPECT_TRUE(busyUntil([&] { return consumed() == 5; }, 60));
        ::shutdown(onBroker(app, [&] { return app.connection()->fileno(); }), SHUT_RDWR);
        EXPECT_TRUE(busyUntil([&] { return app.failed(); }, 60));
        callback.success(AMQP::Envelope("too late"));
    };
    for (int i = 0; i < 5; ++i) caller.request(requests, "work", "r" + std::to_string(i));

    ::testing::internal::CaptureStderr();
    int const status = app.run();
    std::string const written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < 5; ++i) {
        std::string const id = "request r" + std::to_string(i);
        EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] " + id + ": not answered: the broker connection is gone$"),
                  1)
            << written;
        EXPECT_EQ(countLines(written, id), 1) << written;
    }
    EXPECT_EQ(countLines(written, "failed to publish"), 0) << written;
    EXPECT_EQ(waitForQueued(caller, requests, 5), 5u);
}

// What ends the daemon's right to answer besides a lost connection: the
// broker cancels the server's subscription (its queue is deleted), or
// closes the server's channel (here for the acknowledgement of a delivery
// it never made). The broker thread hears of it while the main loop is busy
// with one request and four more wait for it there: the busy request's
// work finds its flag set at its next look, the four are never begun (the
// handler hears of none of them), each of the five gets one line and no
// answer, and the run ends with a failure status.
TEST(AppTest, WhateverEndsTheRightToAnswerEndsTheRequestsInHand)
{
    struct Case {
        char const* name;
        // Ends the right to answer, from the busy handler.
        std::function<void(TestApp&, ThreadedCaller&, std::string const&)> end;
        // The server's error, after "RPC server error: ".
        char const* error;
        // The broker still has the requests (for another daemon).
        bool kept;
    };
    Case const cases[] = {
        {"cancelled", [](TestApp&, ThreadedCaller& caller, std::string const& queue) { caller.remove(queue); },
         "consumer cancelled by the broker", false},
        {"closed",
         [](TestApp& app, ThreadedCaller&, std::string const&) {
             app.toBroker([&app] { app.server().consumer().channel().ack(uint64_t(1) << 40); });
         },
         "PRECONDITION_FAILED", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadedCaller caller;
        std::string const requests = uniqueName("app-ended");
        caller.declare(requests);
        Loop guard(true);
        TestApp app{std::string_view(requests)};
        int calls = 0;
        bool looked = false;
        app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
            if (++calls != 1) {
                callback.success(AMQP::Envelope("begun"));
                return;
            }
            auto const consumed = [&] { return onBroker(app, [&] { return app.server().consumer().consumed(); }); };
            EXPECT_TRUE(busyUntil([&] { return consumed() == 5; }, 60));
            c.end(app, caller, requests);
            // The work looks at the request's flag, as a build looks at its
            // budget.
            auto const flag = Call::of(callback) != nullptr ? Call::of(callback)->abandoned() : nullptr;
            looked = flag != nullptr && busyUntil([&] { return flag->load(); }, 30);
            callback.success(AMQP::Envelope("too late"));
        };
        for (int i = 0; i < 5; ++i) caller.request(requests, "work", "e" + std::to_string(i));

        ::testing::internal::CaptureStderr();
        int const status = app.run();
        std::string const written = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(guard.expired());
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(looked);
        EXPECT_EQ(calls, 1) << written;
        for (int i = 0; i < 5; ++i) {
            std::string const id = "request e" + std::to_string(i);
            EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] " + id +
                                              ": not answered: the broker connection is gone$"),
                      1)
                << written;
            EXPECT_EQ(countLines(written, id), 1) << written;
        }
        EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] RPC server error: " + c.error), 1) << written;
        EXPECT_EQ(countLines(written, "failed to publish"), 0) << written;
        EXPECT_EQ(app.server().consumer().acked(), 0u);
        if (c.kept) {
            EXPECT_EQ(waitForQueued(caller, requests, 5), 5u);
        }
        EXPECT_TRUE(caller.replies().empty());
    }
}

// A request arrives when its delivery is whole on the broker thread, not
// when the main loop gets to it: the second of two, handed over while the
// first keeps the loop busy, arrived before the first's handler returned,
// and after the first.
TEST(AppTest, ARequestArrivesOnTheBrokerThread)
{
    ThreadedCaller caller;
    std::string const requests = uniqueName("app-arrival");
    caller.declare(requests);
    Loop guard(true);
    TestApp app{std::string_view(requests)};
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::chrono::steady_clock::time_point handedOver;
    app.called = [&](Server*, AMQP::Message const&, Callback& callback) {
        arrivals.push_back(callback.arrival());
        if (arrivals.size() == 1) {
            auto const consumed = [&] { return onBroker(app, [&] { return app.server().consumer().consumed(); }); };
            EXPECT_TRUE(busyUntil([&] { return consumed() == 2; }, 60));
            handedOver = std::chrono::steady_clock::now();
        } else {
            std::raise(SIGTERM);
        }
        callback.success(AMQP::Envelope("done"));
    };
    for (int i = 0; i < 2; ++i) caller.request(requests, "work", "a" + std::to_string(i));

    EXPECT_EQ(app.run(), 0);
    ASSERT_FALSE(guard.expired());
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_LE(arrivals[0], arrivals[1]);
    EXPECT_LT(arrivals[1], handedOver);
}

#ifndef NDEBUG
// The deadline every request gets is set before run(): afterwards both
// threads read it, and a debug build stops a late change.
TEST(AppDeathTest, DeadlinesAfterRunStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Loop guard(true);
    TestApp app(Endpoint("amq.direct:" + uniqueName("declaring")));
    app.deadlines(60, "Request deadline: not done after 60 seconds");
    std::raise(SIGTERM);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app.run(), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_DEATH(app.deadlines(1, "Request deadline: not done after 1 second"), "called after run");
}
#endif

// The server's channel fails (its queue does not exist): one "RPC server
// error" line, the connection closes and run() reports the failure.
TEST(AppTest, ServerErrorEndsRunWithFailureStatus)
{
    Loop guard(true);
    TestApp app{std::string_view(uniqueName("no-such-queue"))};
    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] RPC server error: NOT_FOUND"), 1) << written;
    EXPECT_EQ(app.events, std::vector<std::string>{});
}

// Runs a command and returns what it printed; nothing when it failed.
std::optional<std::string> command(std::string const& text)
{
    std::string output;
    FILE* pipe = popen(text.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return output;
}

// The broker closes the connection (an operator's close_connection): the
// close still ends run(), with a failure status.
TEST(AppTest, BrokerSideCloseEndsRun)
{
    if (!command("rabbitmqctl -q list_connections pid 2>/dev/null")) {
        GTEST_SKIP() << "rabbitmqctl cannot reach the local broker";
    }
    Loop guard(true);
    TestApp app{Endpoint("")};
    bool found = false;
    // Once consuming, find this connection by its port and have the broker close it.
    app.started = [&] {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        // The connection is the broker thread's; its descriptor stays while it runs.
        std::promise<int> descriptor;
        app.toBroker([&] { descriptor.set_value(app.connection()->fileno()); });
        if (getsockname(descriptor.get_future().get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) return;
        int port = ntohs(local.sin_port);
        std::istringstream lines(command("rabbitmqctl -q list_connections pid peer_port 2>/dev/null").value_or(""));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string pid;
            int peerPort = 0;
            if (!(fields >> pid >> peerPort) || peerPort != port) continue;
            found = true;
            command("rabbitmqctl -q close_connection '" + pid + "' 'closed by the test' 2>&1");
        }
    };
    ::testing::internal::CaptureStderr();
    int status = app.run();
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(guard.expired());
    EXPECT_TRUE(found);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(countLines(written, "^\\[" + stamp + "\\] RabbitMQ connection error: CONNECTION_FORCED"), 1)
        << written;
}

} // namespace
