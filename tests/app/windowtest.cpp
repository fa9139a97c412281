// The daemon's window on its queue as the broker sees it, end to end: the
// real daemon against the local broker, through a link that can delay each
// way. However its requests end (answered, handed on and confirmed), it
// always draws the next one; a graceful stop answers nothing twice.

#include "servicefixture.h"
#include "support/amqpproxy.h"
#include "support/repeated.h"

#include "amqp/envelope.h"
#include "amqp/numericfield.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"

#include <gtest/gtest.h>

#include <algorithm>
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
std::string heavy() { return AppTest::htmlBlock(TestSupport::repeated("<b>x</b>", 60000)); }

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
        // Held until the signal, however long the second daemon takes to
        // start and take its share: the downloads wait as long.
        AppTest::AssetServer pictures;
        pictures.holdUntilReleased();
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        std::vector<std::string> ids;
        for (int i = 0; i < 160; ++i) {
            ids.push_back("stop-" + std::to_string(round) + "-" + std::to_string(i));
            send(picture(pictures.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        std::vector<std::string> const options{"--request-timeout", "120", "--download-timeout", "86400"};
        TestSupport::AmqpProxy link;
        auto const stopped = start(100, options, link.address());
        auto page = metricsWhen(
            *stopped, [](auto const& page) { return sample(page, "glimmerant_active") == 100; }, 600);
        ASSERT_EQ(sample(page, "glimmerant_active"), 100) << stopped->errors();
        auto const kept = start(100, options);
        page = metricsWhen(*kept, [](auto const& page) { return sample(page, "glimmerant_active") == 60; }, 600);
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
// held until one larger than the memory limit, behind them in the queue,
// has come while they are in hand and been given back unread (so however
// fast the daemon and the broker are); then the pictures come two by two,
// the daemon asking for two at a time of one host, each pair's end a moment
// at which the large one could be drawn again. Every request is answered,
// the large one given back once.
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
        AppTest::AssetServer pictures;
        pictures.holdUntilReleased();
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        std::vector<std::string> ids;
        for (int i = 0; i < c.inHand; ++i) {
            ids.push_back("small-" + std::to_string(c.inHand) + "-" + std::to_string(i));
            send(picture(pictures.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        // Larger than the limit: never taken beside others. It comes when
        // the small ones are in hand.
        std::string const large = "large-" + std::to_string(c.inHand);
        send(R"({"zz":")" + std::string(61 << 20, 'a') + R"(","mime":{"subject":"Large","content":{"blocks":[]}}})",
             large);
        ids.push_back(large);
        auto const daemon =
            start(100, {"--memory-limit", "60M", "--request-timeout", "86400", "--download-timeout", "86400"});
        auto const waiting = metricsWhen(
            *daemon,
            [&](auto const& page) {
                return sample(page, "glimmerant_active") == c.inHand && sample(page, "glimmerant_rejected") >= 1;
            },
            600);
        ASSERT_EQ(sample(waiting, "glimmerant_active"), c.inHand) << daemon->errors();
        pictures.release();
        EXPECT_TRUE(answered(ids, 600)) << daemon->errors();
        auto const page =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
        EXPECT_EQ(sample(page, "glimmerant_rejected"), 1) << "given back";
        EXPECT_EQ(sample(page, "glimmerant_consumed"), c.inHand + 2);
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
    }
}

// A graceful stop cancels every subscription of the daemon's window at once,
// none waiting for the answer to another, on a quorum queue (where the broker
// takes longest to answer each): a burst of twenty requests, all in hand at
// once (their pictures held until the twenty have begun, so however fast the
// daemon answers and the burst comes), leaves the daemon with a window of
// twenty-one subscriptions, and with the link delaying what the broker sends,
// every Basic.Cancel of the stop passes before any answer to one comes back.
// Idle, the daemon then closes without waiting for the broker to settle
// anything (no Basic.Qos in the stop); holding two requests it has begun,
// whose pictures come after the signal, it answers them, waits for the broker
// to take their acknowledgements (one Basic.Qos) and closes. Either way it
// exits 0, each request answered once.
TEST_F(ServiceTest, AStopCancelsEverySubscriptionAtOnce)
{
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";
    for (int holding : {0, 2}) {
        SCOPED_TRACE(std::to_string(holding) + " in hand");
        ASSERT_TRUE(declareInput("app-stop-at-once", quorum));
        TestSupport::AmqpProxy link;
        // The burst's pictures, and those of the requests held at the stop:
        // each held until the test releases it, the daemon's downloads
        // given as long.
        AppTest::AssetServer burstPictures;
        burstPictures.holdUntilReleased();
        burstPictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        AppTest::AssetServer pictures;
        pictures.holdUntilReleased();
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        auto const daemon =
            start(100, {"--request-timeout", "86400", "--download-timeout", "86400"}, link.address());
        std::vector<std::string> ids;
        std::string const prefix = std::to_string(holding) + "-";
        for (int i = 0; i < 20; ++i) {
            ids.push_back(prefix + "burst-" + std::to_string(i));
            send(picture(burstPictures.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        // The window widens by one as each comes into hand with room, and
        // keeps its width as they end: twenty in hand at once make it
        // twenty-one.
        auto const burst = metricsWhen(
            *daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 20; }, 600);
        ASSERT_EQ(sample(burst, "glimmerant_active"), 20) << daemon->errors();
        burstPictures.release();
        ASSERT_TRUE(answered(ids, 600)) << daemon->errors();
        for (int i = 0; i < holding; ++i) {
            ids.push_back(prefix + "held-" + std::to_string(i));
            send(picture(pictures.url("/held/" + ids.back() + "/picture.png")), ids.back());
        }
        auto const page = metricsWhen(
            *daemon, [&](auto const& page) { return sample(page, "glimmerant_active") == holding; }, 600);
        ASSERT_EQ(sample(page, "glimmerant_active"), holding) << daemon->errors();
        // Begun, their pictures asked for: a request the daemon holds but
        // has not begun yet (its loop busy here) goes back to the queue at a
        // stop, unanswered.
        ASSERT_TRUE(runUntil([&] { return pictures.held() == static_cast<size_t>(holding); }, 300))
            << pictures.held() << " pictures asked for\n"
            << daemon->errors();
        unsigned long const cancels = link.sent(TestSupport::AmqpProxy::cancel);
        unsigned long const live = link.sent(TestSupport::AmqpProxy::consume) - cancels;
        unsigned long const qos = link.sent(TestSupport::AmqpProxy::qos);
        EXPECT_EQ(live, 21u);
        link.delay(std::chrono::milliseconds(0), std::chrono::milliseconds(200));
        daemon->signal(SIGTERM);
        pictures.release();
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
        EXPECT_EQ(link.sent(TestSupport::AmqpProxy::cancel) - cancels, live);
        EXPECT_EQ(link.sent(TestSupport::AmqpProxy::qos) - qos, holding > 0 ? 1u : 0u);
        // The stop's cancels, all before any answer to one.
        std::vector<TestSupport::AmqpProxy::Passed> const passed = link.passed();
        unsigned long seen = 0;
        size_t first = passed.size();
        size_t last = 0;
        size_t answer = passed.size();
        for (size_t i = 0; i < passed.size(); ++i) {
            if (passed[i].toBroker && passed[i].method == TestSupport::AmqpProxy::cancel && ++seen > cancels) {
                first = std::min(first, i);
                last = i;
            }
            if (!passed[i].toBroker && passed[i].method == TestSupport::AmqpProxy::cancelOk && i > first) {
                answer = std::min(answer, i);
            }
        }
        EXPECT_LT(last, answer) << "a cancel of the stop waited for the answer to another";
        ASSERT_TRUE(answered(ids, 60)) << daemon->errors();
        for (std::string const& id : ids) EXPECT_EQ(replies(id).size(), 1u) << id;
    }
}

namespace {

// The daemon on each kind of queue.
class WindowKindTest : public ServiceTest, public ::testing::WithParamInterface<RabbitTest::QueueKind> {};

} // namespace

// Once, a daemon seemed to stop drawing after hand-ons to a queue at its
// length limit over a slow link. Here, in two rounds on a queue that
// refuses what comes beyond six waiting: R waits for its picture, and
// three requests charged beyond the memory limit wait beside it (or are
// given back before they are read, or wait in the queue) and are handed on
// when half of their four seconds have gone, their copies going back to
// the queue, which takes them or refuses them (those stay with the
// daemon). The link delays what the broker sends by a few hundred
// milliseconds, and holds it all (confirms included) for a while, at a time
// that differs from round to round; R's picture comes at another. Every
// request is answered once, the queue drains, and a request sent
// afterwards is built.
TEST_P(WindowKindTest, AfterHandOnsToAFullQueueOverASlowLinkTheDaemonGoesOnDrawing)
{
    auto const after = [&](int milliseconds) {
        auto const when = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        runUntil([&] { return std::chrono::steady_clock::now() >= when; }, 10);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AMQP::Table limited = GetParam().arguments;
        limited["x-max-length"] = int32_t(6);
        limited["x-overflow"] = "reject-publish";
        ASSERT_TRUE(declareInput("app-full", limited));
        TestSupport::AmqpProxy link;
        link.delay(std::chrono::milliseconds(0), std::chrono::milliseconds(200 + 200 * round));
        AppTest::AssetServer pictures;
        pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
        std::string const prefix = std::to_string(round) + "-";
        std::vector<std::string> ids{prefix + "R"};
        send(picture(pictures.url("/held/" + prefix + "r/picture.png")), ids.back());
        for (int i = 0; i < 3; ++i) {
            ids.push_back(prefix + "H" + std::to_string(i));
            send(heavy(), ids.back());
        }
        auto const daemon = start(8, {"--memory-limit", "50M", "--request-timeout", "4"}, link.address());
        auto const page =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") >= 2; });
        ASSERT_GE(sample(page, "glimmerant_active"), 2) << daemon->errors();
        // Held around the first hand-on (two seconds in), for a while; R's
        // picture before the hold in one round, after it in the other.
        if (round == 1) pictures.release();
        after(1500 + 400 * round);
        link.hold(true);
        after(600 + 600 * round);
        link.hold(false);
        pictures.release();
        ASSERT_TRUE(answered(ids, 120)) << daemon->errors();
        EXPECT_TRUE(runUntil([&] { return waiting() == 0; }, 30)) << "the queue holds " << waiting();
        auto const idle =
            metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
        EXPECT_EQ(sample(idle, "glimmerant_active"), 0) << daemon->errors();
        send(text(), prefix + "L");
        ASSERT_TRUE(answered({prefix + "L"}, 60)) << daemon->errors();
        EXPECT_TRUE(isMessage(replies(prefix + "L").front()));
        for (std::string const& id : ids) EXPECT_EQ(replies(id).size(), 1u) << id;
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
    }
}

// Whatever the headers say, the daemon holds what it would without them,
// and one request at the most beyond: a request taken without being given
// back is one that the queue itself says came before. The test's own
// channel holds four requests charged beyond the memory limit (each of a
// size of its own), each with an x-delivery-count of 1 written by the
// client, while the daemon answers ten small ones, all ten in hand at once
// (their pictures held until the ten have begun, so however fast the
// daemon answers and they come), and is left with a window of eleven idle
// subscriptions; then that channel closes, and the four come back to the
// daemon at once. On a classic queue the
// client's count changes nothing: the first is taken, the three others
// given back, and each comes again once the one before has ended. On a
// quorum queue, whose own count they now carry, one more is taken beyond
// the limit, and two are given back. All are answered once.
TEST_P(WindowKindTest, ARedeliveredBurstComesInOneBeyondTheLimitAtTheMost)
{
    ASSERT_TRUE(declareInput("app-burst", GetParam().arguments));
    bool const quorum = GetParam().name == "quorum";
    std::vector<std::string> large;
    for (int i = 0; i < 4; ++i) {
        large.push_back("large-" + std::to_string(i));
        std::string const body = AppTest::htmlBlock(TestSupport::repeated("<b>x</b>", 60000 + static_cast<size_t>(i)));
        AMQP::Envelope envelope(body.data(), body.size());
        envelope.setCorrelationID(large.back());
        envelope.setReplyTo(replyQueue);
        AMQP::Table headers;
        headers["x-delivery-count"] = AMQP::LongLongField(1);
        envelope.setHeaders(headers);
        client.channel.publish("", input, envelope);
    }
    AMQP::TcpChannel holder(connection.get());
    int held = 0;
    holder.setQos(4);
    holder.consume(input, "holder", 0, AMQP::Table()).onReceived([&](AMQP::Message const&, uint64_t, bool) { ++held; });
    ASSERT_TRUE(runUntil([&] { return held == 4; }));
    AppTest::AssetServer pictures;
    pictures.holdUntilReleased();
    pictures.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon =
        start(100, {"--memory-limit", "50M", "--request-timeout", "120", "--download-timeout", "86400"});
    std::vector<std::string> small;
    for (int i = 0; i < 10; ++i) {
        small.push_back("small-" + std::to_string(i));
        send(picture(pictures.url("/held/" + small.back() + "/picture.png")), small.back());
    }
    auto const inHand =
        metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 10; }, 600);
    ASSERT_EQ(sample(inHand, "glimmerant_active"), 10) << daemon->errors();
    pictures.release();
    ASSERT_TRUE(answered(small, 600)) << daemon->errors();
    metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
    holder.close();
    ASSERT_TRUE(answered(large, 120)) << daemon->errors();
    auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
    EXPECT_EQ(sample(page, "glimmerant_rejected"), quorum ? 2 : 3) << "given back";
    EXPECT_EQ(sample(page, "glimmerant_consumed"), 14 + sample(page, "glimmerant_rejected"));
    for (std::string const& id : large) EXPECT_EQ(replies(id).size(), 1u) << id;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(60), 0) << daemon->errors();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowKindTest, ::testing::ValuesIn(RabbitTest::queueKinds()),
                         [](auto const& info) { return info.param.name; });
