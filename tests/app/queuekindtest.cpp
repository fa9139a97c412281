// The daemon on the kinds of queue RabbitMQ offers today, end to end: the
// classic queue and the replicated quorum queue (which refuses a prefetch
// count shared by a whole channel), and queues with a length limit. Every
// request is answered exactly once, a request that cannot begin in time is
// handed on with the time of its first delivery, and a copy the broker
// refuses leaves the request with its daemon, its time kept.

#include "servicefixture.h"
#include "support/process.h"

#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::picture;
using AppTest::sample;
using AppTest::ServiceTest;
using AppTest::spacers;
using RabbitTest::QueueKind;
using RabbitTest::queueKinds;

namespace {

// A document of one text block.
std::string text()
{
    return R"({"mime":{"subject":"Kinds","to":["ann@example.net"],"content":{"blocks":[{"type":"text",)"
           R"("content":"<p>Hello</p>"}]}}})";
}

// The lines of a rabbitmqctl listing (quiet, tab-separated), or nothing
// when it fails, with what it said.
std::vector<std::vector<std::string>> listed(std::vector<std::string> const& what, std::string& failure)
{
    std::vector<std::string> command{"rabbitmqctl", "-q"};
    command.insert(command.end(), what.begin(), what.end());
    Testing::Run const run = Testing::runProgram(command);
    if (run.status != 0) failure = "rabbitmqctl failed: " + run.errors;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The channels that consume `queue` (found through their consumers), each
// with its prefetch count shared by the whole channel (global) as the
// broker itself reports it, as "channel count" lines. Asks the broker's
// own tool, which needs root (its cookie).
std::string channelPrefetches(std::string const& queue)
{
    std::string failure;
    std::set<std::string> consuming;
    for (auto const& row : listed({"list_consumers", "queue_name", "channel_pid"}, failure)) {
        if (row.size() == 2 && row[0] == queue) consuming.insert(row[1]);
    }
    std::string found;
    for (auto const& row : listed({"list_channels", "pid", "global_prefetch_count"}, failure)) {
        if (row.size() == 2 && consuming.count(row[0]) != 0) found += row[0] + " " + row[1] + "\n";
    }
    return failure.empty() ? found : failure;
}

class QueueKindTest : public ServiceTest, public ::testing::WithParamInterface<QueueKind> {
protected:
    // Declares the input queue anew, of the test's kind, with `arguments`
    // besides.
    void declareInput(AMQP::Table arguments = AMQP::Table())
    {
        for (auto const& key : GetParam().arguments.keys()) arguments.set(key, GetParam().arguments.get(key));
        ASSERT_TRUE(ServiceTest::declareInput("app-kind", arguments)) << "the broker on 127.0.0.1:5672";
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
    // From the broker's own view, on the daemon's channel: no prefetch
    // count for the whole channel, while the daemon still consumes: looked
    // at once the broker lists a subscription of the daemon's on the queue
    // (under load, the full suite's run once found none listed just after
    // the last answer, while the daemon makes its next one).
    if (geteuid() == 0) {
        std::string channels;
        runUntil(
            [&] {
                if (channels.empty()) channels = channelPrefetches(input);
                return !channels.empty();
            },
            60);
        EXPECT_NE(channels, "");
        std::istringstream lines(channels);
        std::string channel;
        long global = -1;
        while (lines >> channel >> global) EXPECT_EQ(global, 0) << channel;
    }
    // Once the daemon is idle, it goes on: every request has ended, and its
    // loop, which gives the spacers up in its own time after their answer,
    // is free.
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; }),
                     "glimmerant_active"),
              0)
        << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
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
// empty), each for a picture that comes only after their time; when they
// are handed on, the queue takes five copies and refuses the rest. A
// refused copy leaves its request with the daemon, which keeps the time of
// its first delivery: all twelve are answered once, with the deadline's
// text, none built later with a deadline begun anew.
//
// The daemon keeps no count of refused copies, and the broker counts
// refusals only where it dead-letters them: a classic queue does with
// reject-publish-dlx (refused as with reject-publish), so there the copies
// it refused are counted in a queue of their own. A quorum queue takes
// reject-publish-dlx as drop-head, and with reject-publish it only refuses.
TEST_P(QueueKindTest, ACopyTheQueueRefusesStaysWithItsDaemonAndKeepsItsTime)
{
    bool const deadLetters = GetParam().name == "classic";
    std::string const refused = RabbitTest::uniqueName("app-refused");
    AMQP::Table limit;
    limit["x-max-length"] = int32_t(5);
    limit["x-overflow"] = "reject-publish";
    if (deadLetters) {
        bool declared = false;
        client.declare(refused, [&] { declared = true; });
        ASSERT_TRUE(runUntil([&] { return declared; })) << "the broker on 127.0.0.1:5672";
        limit["x-overflow"] = "reject-publish-dlx";
        limit["x-dead-letter-exchange"] = "";
        limit["x-dead-letter-routing-key"] = refused;
    }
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
    // Once the daemon is idle, it goes on: every request has ended, and its
    // loop, which gives the spacers up in its own time after their answer,
    // is free.
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; }),
                     "glimmerant_active"),
              0)
        << daemon->errors();
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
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
    if (deadLetters) {
        // Copies were refused: the broker dead-lettered them, and nothing
        // else, there. The first is a copy of one of the twelve.
        bool done = false;
        std::optional<std::string> copied;
        uint32_t others = 0;
        client.channel.get(refused, AMQP::noack)
            .onCount([&](uint32_t count) { others = count; })
            .onReceived([&](AMQP::Message const& copy, uint64_t, bool) {
                copied = copy.hasCorrelationID() ? copy.correlationID() : "";
                done = true;
            })
            .onEmpty([&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        ASSERT_TRUE(copied.has_value()) << "no copy was refused";
        EXPECT_NE(std::find(ids.begin(), ids.end(), *copied), ids.end()) << *copied;
        EXPECT_LT(others, ids.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueueKindTest, ::testing::ValuesIn(queueKinds()),
                         [](auto const& info) { return info.param.name; });
