// The per-host limit of the download client when downloads end before
// their turn: more downloads to one slow host than its two places, some of
// them ended together (as a caller ends every load of a request), some no
// longer wanted by their downloaders before these abort them. A place that
// comes free goes to the next download that is still wanted, once the
// connection that held it is gone; the others leave the host's queue
// without a connection, and the host never sees more than two connections
// at once. The host is the tests' HTTP server on the test's loop: paths
// below "/held/" are answered (HTTP/1.1, kept alive) only once the test
// releases them.

#include "downloads.h"

#include "browse/context.h"
#include "browse/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Quillmere::Browse::Operation;
using Quillmere::Browse::Url;
using namespace Testing;

namespace {

// A downloader whose caller may stop wanting its file.
struct Wanted : Result {
    bool want = true;
    bool wanted() const override { return want; }
};

// A downloader whose caller waits `left` seconds more for its file.
struct Timed : Wanted {
    double left = std::numeric_limits<double>::infinity();
    double timeLeft() const override { return left; }
};

// A slow host on the client's loop: every request is answered with 200 and
// its own target, paths below "/held/" only once released.
struct Host {
    explicit Host(Client& client) : client(client), server(&client.loop, {})
    {
        server.route = [](std::string const& request) { return Response{response(200, targetOf(request))}; };
        server.hold("/held/");
    }

    std::string url(std::string const& path) const { return server.url(path); }

    // Runs the client's loop until `done` holds, noting after every turn
    // how many connections of the client are open at the server.
    bool runUntil(std::function<bool()> const& done, double limit = 20.0)
    {
        return Testing::runUntil(
            client.loop,
            [&] {
                most = std::max(most, server.connections() - server.closedByClient());
                return done();
            },
            limit);
    }

    // The targets the server was asked for, in order.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> found;
        for (std::string const& request : server.requests) found.push_back(targetOf(request));
        return found;
    }

    Client& client;
    HttpServer server;
    size_t most = 0;
};

// Five downloads to the host: the first two are sent and held, the other
// three wait. The first and two that wait are aborted together; the place
// of the first goes to the fifth, the only new connection: the two aborted
// ones that waited were never connected.
TEST(HostLimit, DownloadsAbortedTogetherLeaveTheQueueUnconnected)
{
    Client client;
    Host host(client);
    std::vector<Result> results(5);
    std::vector<Operation*> handles;
    for (size_t i = 0; i < results.size(); ++i) {
        handles.push_back(client.context->download(Url(host.url("/held/" + std::to_string(i))), &results[i], 0));
    }
    ASSERT_TRUE(host.runUntil([&] { return host.server.requests.size() == 2; }));
    EXPECT_EQ(client.context->queue(), 3u);
    for (size_t i : {0, 2, 3}) handles[i]->abort();
    ASSERT_TRUE(host.runUntil([&] { return host.server.requests.size() == 3; }));
    host.server.release();
    ASSERT_TRUE(client.wait({&results[1], &results[4]}));
    EXPECT_EQ(results[1].outcome(), "file /held/1");
    EXPECT_EQ(results[4].outcome(), "file /held/4");
    for (size_t i : {0, 2, 3}) EXPECT_EQ(results[i].calls, 0) << i;
    EXPECT_EQ(host.targets(), (std::vector<std::string>{"/held/0", "/held/1", "/held/4"}));
    EXPECT_EQ(host.server.connections(), 3u) << "one new connection, for the fifth";
    EXPECT_LE(host.most, 2u);
}

// Downloads whose downloaders no longer want them, while they wait: a kept
// connection passes them over for the next download that is wanted, and
// when a place comes free they leave the queue with "operation cancelled",
// never asked of the host.
TEST(HostLimit, DownloadsNoLongerWantedGetNoConnection)
{
    Client client;
    Host host(client);
    std::vector<Wanted> results(6);
    std::vector<std::string> const paths{"/0", "/held/1", "/held/2", "/held/3", "/held/4", "/held/5"};
    std::vector<Operation*> handles;
    for (size_t i = 0; i < results.size(); ++i) {
        handles.push_back(client.context->download(Url(host.url(paths[i])), &results[i], 0));
    }
    // Their callers have moved on and are yet to abort them.
    results[2].want = false;
    results[4].want = false;
    // The first is answered at once: its connection goes on to the fourth.
    ASSERT_TRUE(host.runUntil([&] { return host.server.requests.size() == 3; }));
    EXPECT_EQ(results[0].outcome(), "file /0");
    EXPECT_EQ(host.targets(), (std::vector<std::string>{"/0", "/held/1", "/held/3"}));
    EXPECT_EQ(host.server.connectionOf.back(), host.server.connectionOf.front()) << "kept, and handed on";
    EXPECT_EQ(results[2].calls, 0) << "it waits until its turn comes";
    // The place of the second comes free: the third and the fifth go, the
    // sixth takes it.
    handles[1]->abort();
    ASSERT_TRUE(host.runUntil([&] { return host.server.requests.size() == 4; }));
    EXPECT_EQ(host.targets().back(), "/held/5");
    for (size_t i : {2, 4}) {
        EXPECT_EQ(results[i].outcome(), "0 operation cancelled") << i;
        EXPECT_EQ(results[i].reason, "operation cancelled") << i;
    }
    host.server.release();
    ASSERT_TRUE(client.wait({&results[3], &results[5]}));
    EXPECT_EQ(results[3].outcome(), "file /held/3");
    EXPECT_EQ(results[5].outcome(), "file /held/5");
    EXPECT_EQ(host.server.connections(), 3u);
    EXPECT_LE(host.most, 2u);
}

// A download that stops being wanted once it has its connection, before
// its request is written: on a new connection and on a kept one, the
// connection closes unused and the downloader hears "operation cancelled".
TEST(HostLimit, ADownloadNoLongerWantedWritesNoRequest)
{
    Client client;
    client.context->idle(30.0);
    Host host(client);
    Wanted fresh, first, kept;
    client.context->download(Url(host.url("/fresh")), &fresh, 0);
    fresh.want = false;
    ASSERT_TRUE(client.wait(fresh));
    EXPECT_EQ(fresh.outcome(), "0 operation cancelled");
    // A connection was made, and closed without a request.
    ASSERT_TRUE(host.runUntil([&] { return host.server.closedByClient() == 1; }));
    EXPECT_EQ(host.server.connections(), 1u);
    client.context->download(Url(host.url("/first")), &first, 0);
    ASSERT_TRUE(client.wait(first));
    EXPECT_EQ(first.outcome(), "file /first");
    // Parked, then offered to the next download, which has moved on.
    client.context->download(Url(host.url("/kept")), &kept, 0);
    EXPECT_EQ(client.context->connections(), 1u) << "taken over at once";
    kept.want = false;
    ASSERT_TRUE(client.wait(kept));
    EXPECT_EQ(kept.outcome(), "0 operation cancelled");
    ASSERT_TRUE(host.runUntil([&] { return host.server.closedByClient() == 2; }));
    EXPECT_EQ(host.targets(), std::vector<std::string>{"/first"});
    EXPECT_EQ(host.server.connections(), 2u);
}

// A download whose caller has less time left (a second) than its host has
// shown it takes to answer stays unsent in the host's queue, in its turn,
// while the one behind it, whose caller has a minute, takes a free place
// and waits at the host. Where the host has shown nothing yet, or a quick
// answer, it is not held back: it comes back while the one behind still
// waits. Held back where the host's last answer took two seconds, it goes
// on the connection of a third download that the host answers at once
// (the next place is its, before any that comes later); held back where a
// request under way has waited longer than its time so far, it leaves
// with "operation cancelled" once its caller gives up. The host never sees
// more than two connections at once.
TEST(HostLimit, ADownloadWaitsWhileItsCallerHasLessTimeThanItsHostTakes)
{
    enum class Then { nothing, quick, giveUp };
    struct Case {
        char const* name;
        // What the host is asked first, answered before the two come
        // (below "/held/": still waiting there); "" for nothing.
        char const* first;
        bool heldBack;
        Then then;
        // What the host is asked, in order (sorted where the two go at
        // once, on connections of their own).
        std::vector<std::string> targets;
    };
    Case const cases[] = {
        {"nothing shown yet", "", false, Then::nothing, {"/held/l", "/s"}},
        {"a quick answer", "/first", false, Then::nothing, {"/first", "/held/l", "/s"}},
        {"its last answer after two seconds", "/slow/first", true, Then::quick,
         {"/slow/first", "/held/l", "/quick", "/s"}},
        {"a request under way longer than the short one's time", "/held/first", true, Then::giveUp,
         {"/held/first", "/held/l"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        Host host(client);
        host.server.hold("/slow/", 2.0);
        Result first;
        std::string const before = c.first;
        if (!before.empty()) {
            client.context->download(Url(host.url(before)), &first, 0);
            if (before.rfind("/held/", 0) == 0) {
                ASSERT_TRUE(host.runUntil([&] { return host.server.held() == 1; }));
                // Longer than the short one's time since it was written.
                auto const later = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
                ASSERT_TRUE(host.runUntil([&] { return std::chrono::steady_clock::now() >= later; }));
            } else {
                ASSERT_TRUE(client.wait(first));
                EXPECT_EQ(first.outcome(), "file " + before);
            }
        }
        Timed brief, ample, quick;
        brief.left = 1.0;
        ample.left = 60.0;
        client.context->download(Url(host.url("/s")), &brief, 0);
        client.context->download(Url(host.url("/held/l")), &ample, 0);
        auto const asked = [&](std::string const& target) {
            std::vector<std::string> const targets = host.targets();
            return std::find(targets.begin(), targets.end(), target) != targets.end();
        };
        if (!c.heldBack) {
            ASSERT_TRUE(host.runUntil([&] { return brief.calls == 1; }));
            EXPECT_EQ(ample.calls, 0) << "it did not wait for the one behind";
        } else {
            ASSERT_TRUE(host.runUntil([&] { return asked("/held/l"); }));
            EXPECT_FALSE(asked("/s"));
            EXPECT_EQ(client.context->queue(), 1u);
            if (c.then == Then::quick) {
                client.context->download(Url(host.url("/quick")), &quick, 0);
                ASSERT_TRUE(host.runUntil([&] { return brief.calls == 1; }));
                EXPECT_EQ(quick.outcome(), "file /quick");
            } else {
                brief.want = false;
            }
        }
        host.server.release();
        ASSERT_TRUE(host.runUntil(
            [&] { return brief.calls == 1 && ample.calls == 1 && first.calls == (before.empty() ? 0 : 1); }));
        EXPECT_EQ(brief.outcome(), c.then == Then::giveUp ? "0 operation cancelled" : "file /s");
        EXPECT_EQ(ample.outcome(), "file /held/l");
        std::vector<std::string> targets = host.targets();
        if (!c.heldBack) std::sort(targets.begin(), targets.end());
        EXPECT_EQ(targets, c.targets);
        EXPECT_LE(host.most, 2u);
    }
}

} // namespace
