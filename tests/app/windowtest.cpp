// The daemon's window on its queue as the broker sees it, end to end: the
// real daemon against the local broker, through a link that can delay each
// way. However its requests end (answered, handed on and confirmed), it
// always draws the next one; a graceful stop answers nothing twice.

#include "servicefixture.h"
#include "support/amqpproxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <signal.h>
#include <string>
#include <vector>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::picture;
using AppTest::sample;
using AppTest::ServiceTest;

namespace {

// A document of one text block.
std::string text()
{
    return R"({"mime":{"subject":"Later","content":{"blocks":[{"type":"text","content":"<p>Hello</p>"}]}}})";
}

// An html block of 60,000 elements: charged beyond a memory limit of 50 MB,
// so that it waits beside any other request.
std::string heavy()
{
    std::string markup;
    markup.reserve(60000 * 8);
    for (int i = 0; i < 60000; ++i) markup += "<b>x</b>";
    return AppTest::htmlBlock(markup);
}

} // namespace

// Request R waits for its picture; request H, sent just after it, is charged
// beyond the memory limit, so it waits beside R and is handed on when half
// of its four seconds have gone: the daemon narrows its window (a cancel the
// link sees), publishes H's copy once the broker has answered, and lets H
// go once the copy is confirmed. R's end comes at three places around that
// hand-on: before it (H then begins), after H was set aside and before its
// copy went out (the link then delays what the broker sends by seconds, so
// that R's answer is published before the copy, and R is acked while H is
// still in hand and the copy waits for its confirm), and after the copy was
// confirmed. Whichever it is, the daemon goes on drawing from its queue: a
// request sent afterwards is answered, and so are R and H.
TEST_F(ServiceTest, WhereverARequestEndsAroundAHandOnTheDaemonDrawsTheNext)
{
    struct Case {
        char const* name;
        // Releases R's picture, with the link and the daemon as the case says.
        std::function<void(AppTest::AssetServer&, TestSupport::AmqpProxy&, AppTest::Daemon&)> endR;
    };
    std::vector<Case> const cases = {
        {"before the hand-on",
         [](AppTest::AssetServer& pictures, TestSupport::AmqpProxy&, AppTest::Daemon&) { pictures.release(); }},
        {"after H was set aside, before its copy went out",
         [&](AppTest::AssetServer& pictures, TestSupport::AmqpProxy& link, AppTest::Daemon& daemon) {
             link.delay(std::chrono::milliseconds(0), std::chrono::milliseconds(2500));
             ASSERT_TRUE(runUntil([&] { return link.sent(TestSupport::AmqpProxy::cancel) >= 1; }, 60))
                 << daemon.errors();
             pictures.release();
         }},
        {"after the copy was confirmed",
         [&](AppTest::AssetServer& pictures, TestSupport::AmqpProxy&, AppTest::Daemon& daemon) {
             // A request handed on counts as given back once its copy is
             // in the queue.
             auto const page = metricsWhen(
                 daemon, [](auto const& page) { return sample(page, "glimmerant_rejected") >= 1; }, 60);
             EXPECT_GE(sample(page, "glimmerant_rejected"), 1) << daemon.errors();
             pictures.release();
         }},
    };
    int round = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::AmqpProxy link;
        // Released once for each case.
        AppTest::AssetServer pictures;
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        // A queue of its own for each case.
        ASSERT_TRUE(declareInput("app-window"));
        std::string const prefix = std::to_string(++round) + "-";
        send(picture(pictures.url("/held/" + prefix + "r/picture.png")), prefix + "R");
        send(heavy(), prefix + "H");
        auto const daemon = start(8, {"--memory-limit", "50M", "--request-timeout", "4"}, link.address());
        auto const page =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 2; });
        ASSERT_EQ(sample(page, "glimmerant_active"), 2) << daemon->errors();
        c.endR(pictures, link, *daemon);
        ASSERT_TRUE(answered({prefix + "R"}, 60)) << daemon->errors();
        // Once H is no longer in hand, or its copy is on its way: sent then,
        // the later one waits behind it.
        metricsWhen(*daemon, [](auto const& page) {
            return sample(page, "glimmerant_rejected") >= 1 || sample(page, "glimmerant_acked") >= 2;
        });
        send(text(), prefix + "L");
        EXPECT_TRUE(answered({prefix + "L", prefix + "H"}, 60)) << daemon->errors();
        link.delay(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        for (char const* id : {"R", "H", "L"}) EXPECT_EQ(replies(prefix + id).size(), 1u) << id;
        EXPECT_TRUE(isMessage(replies(prefix + "R").front()));
        EXPECT_TRUE(isMessage(replies(prefix + "L").front()));
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
    }
}

// Two daemons consume one quorum queue (where acknowledgements sent just
// before a channel closes are known to go missing). The first, connected
// through a link, is stopped with TERM while it holds a hundred requests
// whose pictures come just after the signal: it finishes and answers them,
// and the link holds what the broker sends it until all hundred answers
// are published, so that their confirms, and the acknowledgements they
// release, come in one burst just before the daemon closes its channel.
// Every request is answered once: none that the stopped daemon answered
// comes again to the other one. Five rounds.
TEST_F(ServiceTest, AGracefulStopOnAQuorumQueueAnswersEachRequestOnce)
{
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(declareInput("app-stop", quorum));
        AppTest::AssetServer pictures;
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        std::vector<std::string> ids;
        for (int i = 0; i < 160; ++i) {
            ids.push_back("stop-" + std::to_string(round) + "-" + std::to_string(i));
            send(picture(pictures.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        std::vector<std::string> const options{"--request-timeout", "120"};
        TestSupport::AmqpProxy link;
        auto const stopped = start(100, options, link.address());
        auto page = metricsWhen(*stopped, [](auto const& page) { return sample(page, "glimmerant_active") == 100; });
        ASSERT_EQ(sample(page, "glimmerant_active"), 100) << stopped->errors();
        auto const kept = start(100, options);
        page = metricsWhen(*kept, [](auto const& page) { return sample(page, "glimmerant_active") == 60; });
        ASSERT_EQ(sample(page, "glimmerant_active"), 60) << kept->errors();
        link.hold(true);
        stopped->signal(SIGTERM);
        pictures.release();
        // All hundred answers on their way; their confirms wait in the link.
        EXPECT_TRUE(runUntil([&] { return link.sent(TestSupport::AmqpProxy::publish) >= 100; }, 120))
            << stopped->errors();
        link.hold(false);
        EXPECT_EQ(stopped->wait(120), 0) << stopped->errors();
        ASSERT_TRUE(answered(ids, 120)) << kept->errors();
        // What came back to the queue is taken and answered before the
        // daemon left is idle with nothing waiting.
        page = metricsWhen(*kept, [](auto const& page) {
            return sample(page, "glimmerant_active") == 0 && sample(page, "glimmerant_queue") == 0;
        });
        EXPECT_EQ(sample(page, "glimmerant_active"), 0);
        std::multiset<std::string> seen;
        for (auto const& reply : client.replies) seen.insert(reply.correlationID.value_or(""));
        size_t twice = 0;
        for (std::string const& id : ids) twice += seen.count(id) > 1 ? 1 : 0;
        EXPECT_EQ(twice, 0u) << "answered twice, of " << ids.size() << "; taken again by the daemon left: "
                             << sample(page, "glimmerant_consumed") - 60;
        for (std::string const& id : ids) EXPECT_GE(seen.count(id), 1u) << id;
        kept->signal(SIGTERM);
        EXPECT_EQ(kept->wait(60), 0) << kept->errors();
    }
}

// A request too large to be taken beside others is given back once while it
// waits, however many requests in hand end meanwhile: on a quorum queue
// whose delivery limit would drop it after a few give-backs, it is answered
// once those in hand have ended. Small requests wait for their pictures,
// which a slow server sends two by two, half a second apart; one larger
// than the memory limit, behind them in the queue, comes while they are in
// hand and is given back unread. Every request is answered, the large one
// given back once.
TEST_F(ServiceTest, ARequestGivenBackWaitsOnceAndIsAnswered)
{
    struct Case {
        int inHand;
        int deliveryLimit;
    };
    for (Case const c : {Case{4, 2}, Case{60, 20}}) {
        SCOPED_TRACE(std::to_string(c.inHand) + " in hand, delivery limit " + std::to_string(c.deliveryLimit));
        AMQP::Table arguments;
        arguments["x-queue-type"] = "quorum";
        arguments["x-delivery-limit"] = int32_t(c.deliveryLimit);
        ASSERT_TRUE(declareInput("app-given-back", arguments));
        // Each picture after half a second; the daemon asks for two at a
        // time of one host, so they come two by two.
        AppTest::AssetServer pictures;
        pictures.hold("/slow/", 0.5);
        pictures.serve("/slow/picture.png", fixture("image/gradient.png"), "image/png");
        std::vector<std::string> ids;
        for (int i = 0; i < c.inHand; ++i) {
            ids.push_back("small-" + std::to_string(c.inHand) + "-" + std::to_string(i));
            send(picture(pictures.url("/slow/" + ids.back() + "/picture.png")), ids.back());
        }
        // Larger than the limit: never taken beside others. It comes when
        // the small ones are in hand.
        std::string const large = "large-" + std::to_string(c.inHand);
        send(R"({"zz":")" + std::string(61 << 20, 'a') + R"(","mime":{"subject":"Large","content":{"blocks":[]}}})",
             large);
        ids.push_back(large);
        auto const daemon = start(100, {"--memory-limit", "60M", "--request-timeout", "120"});
        EXPECT_TRUE(answered(ids, 120)) << daemon->errors();
        auto const page =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
        EXPECT_EQ(sample(page, "glimmerant_rejected"), 1) << "given back";
        EXPECT_EQ(sample(page, "glimmerant_consumed"), c.inHand + 2);
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
    }
}
