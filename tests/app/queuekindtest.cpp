// The daemon on the kinds of queue RabbitMQ offers today, end to end: the
// classic queue and the replicated quorum queue (which refuses a prefetch
// count shared by a whole channel), and queues with a length limit. Every
// request is answered exactly once, a request that cannot begin in time is
// handed on with the time of its first delivery, and a copy the broker
// refuses leaves the request with its daemon, its time kept.

#include "servicefixture.h"
#include "support/process.h"

#include "amqp/table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::quoted;
using AppTest::sample;
using AppTest::ServiceTest;

namespace {

// A kind of input queue: its name in the test's name and its arguments.
struct QueueKind {
    std::string name;
    AMQP::Table arguments;
};

void PrintTo(QueueKind const& kind, std::ostream* out) { *out << kind.name; }

std::vector<QueueKind> queueKinds()
{
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";
    return {{"classic", AMQP::Table()}, {"quorum", quorum}};
}

// A document of one text block.
std::string text()
{
    return R"({"mime":{"subject":"Kinds","to":["ann@example.net"],"content":{"blocks":[{"type":"text",)"
           R"("content":"<p>Hello</p>"}]}}})";
}

// A document of one picture at `url`.
std::string picture(std::string const& url)
{
    return R"({"mime":{"subject":"Picture","content":{"blocks":[{"type":"image","src":)" + quoted(url) + "}]}}}";
}

// More spacers than the daemon lays out before the deadline of these tests:
// its loop stays busy with them until their deadline stops the layout, and
// the requests behind them cannot begin in time.
std::string spacers()
{
    std::string blocks;
    for (int i = 0; i < 300000; ++i) blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"spacer","height":4})");
    return R"({"mime":{"subject":"Spacers","content":{"blocks":[)" + blocks + "]}}}";
}

// The channels the broker knows with a prefetch count shared by the whole
// channel (global), as "connection global-count" lines; empty when there
// are none. Asks the broker itself, which needs root (its cookie).
std::string globalPrefetches()
{
    Testing::Run const run = Testing::runProgram(
        {"rabbitmqctl", "-q", "list_channels", "connection", "global_prefetch_count", "prefetch_count"});
    if (run.status != 0) return "rabbitmqctl failed: " + run.errors;
    std::istringstream lines(run.output);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string connection;
        long global = 0;
        if (fields >> connection >> global && global != 0) found += line + "\n";
    }
    return found;
}

class QueueKindTest : public ServiceTest, public ::testing::WithParamInterface<QueueKind> {
protected:
    // Declares the input queue anew, of the test's kind, with `arguments`
    // besides.
    void declareInput(AMQP::Table arguments = AMQP::Table())
    {
        for (auto const& key : GetParam().arguments.keys()) arguments.set(key, GetParam().arguments.get(key));
        input = RabbitTest::uniqueName("app-kind");
        bool declared = false;
        client.declare(input, [&] { declared = true; }, arguments);
        ASSERT_TRUE(runUntil([&] { return declared; })) << "the broker on 127.0.0.1:5672";
    }
};

} // namespace

// A busy daemon on the queue: requests behind a long layout are handed on
// once, come back and are answered, each exactly once, with a message or
// the deadline's text; the daemon goes on (a request after them becomes a
// message), and the broker never saw a prefetch count for a whole channel.
TEST_P(QueueKindTest, EveryRequestIsAnsweredOnceAndHandedOnWithItsTime)
{
    declareInput();
    auto const daemon = start(100, {"--request-timeout", "4", "--memory-limit", "8G"});
    send(spacers(), "busy");
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 1; }),
                     "glimmerant_active"),
              1)
        << daemon->errors();
    std::vector<std::string> ids{"busy"};
    for (int i = 0; i < 6; ++i) {
        ids.push_back("behind-" + std::to_string(i));
        send(text(), ids.back());
    }
    ASSERT_TRUE(answered(ids, 90)) << daemon->errors();
    if (geteuid() == 0) {
        EXPECT_EQ(globalPrefetches(), "");
    }
    send(text(), "after");
    ASSERT_TRUE(answered({"after"}, 30)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("after")[0]));
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        if (!isMessage(found[0])) {
            EXPECT_EQ(found[0].body, "Request deadline: not done after 4 seconds") << id;
        }
    }
    EXPECT_EQ(replies("busy")[0].body, "Request deadline: not done after 4 seconds");
    auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
    // Handed on: counted as given back.
    EXPECT_GE(sample(page, "glimmerant_rejected"), 1) << daemon->errors();
    EXPECT_EQ(sample(page, "glimmerant_consumed"),
              sample(page, "glimmerant_acked") + sample(page, "glimmerant_rejected"));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_FALSE(daemon->wait(0).has_value()) << daemon->errors();
}

// A queue at its length limit that refuses what is published beyond it:
// twelve requests wait in the daemon behind a long layout (the queue
// empty), each for a
// picture that comes only after their time; when they are handed on, the
// queue takes five copies and refuses the rest. A refused copy leaves its
// request with the daemon, which keeps the time of its first delivery: all
// twelve are answered once, with the deadline's text, none built later
// with a deadline begun anew.
TEST_P(QueueKindTest, ACopyTheQueueRefusesStaysWithItsDaemonAndKeepsItsTime)
{
    AMQP::Table limit;
    limit["x-max-length"] = int32_t(5);
    limit["x-overflow"] = "reject-publish";
    declareInput(limit);
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, {"--request-timeout", "4", "--memory-limit", "8G"});
    send(spacers(), "busy");
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 1; }),
                     "glimmerant_active"),
              1)
        << daemon->errors();
    // One at a time, each taken before the next: the queue never holds
    // more than one of them.
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back("limited-" + std::to_string(i));
        send(picture(assets.url("/held/" + ids.back() + "/picture.png")), ids.back());
        long const inHand = i + 2;
        auto const held = [inHand](auto const& page) { return sample(page, "glimmerant_active") == inHand; };
        ASSERT_EQ(sample(metricsWhen(*daemon, held), "glimmerant_active"), inHand) << daemon->errors();
    }
    // Past every deadline (four seconds from the first deliveries), but
    // before the deadline of a request whose time began anew when it was
    // handed on (two seconds later), the pictures come.
    auto const sent = std::chrono::steady_clock::now();
    runUntil([&] { return std::chrono::steady_clock::now() >= sent + std::chrono::milliseconds(5500); }, 10);
    assets.release();
    ASSERT_TRUE(answered(ids, 60)) << daemon->errors();
    send(text(), "after");
    ASSERT_TRUE(answered({"after"}, 60)) << daemon->errors();
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 4 seconds") << id;
    }
    EXPECT_TRUE(isMessage(replies("after")[0]));
    auto const page = metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
    EXPECT_EQ(sample(page, "glimmerant_consumed"),
              sample(page, "glimmerant_acked") + sample(page, "glimmerant_rejected"));
    EXPECT_EQ(waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueueKindTest, ::testing::ValuesIn(queueKinds()),
                         [](auto const& info) { return info.param.name; });
