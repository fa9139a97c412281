// What a request given back costs, end to end: the real daemon against the
// local broker. A request that cannot begin in time is handed on once,
// as a copy that carries the time of its first delivery, so that its
// deadline counts from there wherever it comes next; a request whose time
// has gone when it comes is answered with its deadline at once, never built.
// A backlog of large requests waits in the queue while memory is short:
// the daemon draws one request more at a time, so that giving requests back
// costs at most one delivery for each request answered.

#include "servicefixture.h"
#include "support/repeated.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "rabbit/apprpcserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::picture;
using AppTest::sample;
using AppTest::ServiceTest;
using AppTest::spacers;
using Quillmere::Rabbit::App::FIRSTDELIVERYHEADER;

namespace {

// A document of one text block.
std::string text(std::string const& members = "")
{
    return R"({"mime":{"subject":"Hand on","to":["ann@example.net"],"content":{"blocks":[{"type":"text",)"
           R"("content":"<p>Hello</p>"}]}})" +
           members + "}";
}

int64_t wallMilliseconds(std::chrono::system_clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

} // namespace

// A request that the daemon took but cannot begin within half of its time
// (its loop lays out spacers) is handed on as a copy that carries its first
// delivery. The test stands in for a second daemon: it takes the copy, checks
// the time it carries, and gives it back only once that time and the
// request's four seconds have gone. The daemon, free again, answers the
// copy at once with the deadline's problem, without building it: its time
// counted from its first delivery, not from this one.
TEST_F(ServiceTest, AHandedOnRequestKeepsTheDeadlineOfItsFirstDelivery)
{
    // Room for both: what the spacers will hold is charged far beyond the
    // default limit.
    auto const daemon = start(100, {"--request-timeout", "4", "--memory-limit", "8G"});
    send(spacers(), "busy");
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 1; }),
                     "glimmerant_active"),
              1)
        << daemon->errors();
    int64_t const published = wallMilliseconds(std::chrono::system_clock::now());
    send(text(), "late");
    ASSERT_EQ(sample(metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 2; }),
                     "glimmerant_active"),
              2)
        << daemon->errors();

    // Subscribed only now, so that the first delivery is the daemon's.
    AMQP::TcpChannel standIn(connection.get());
    standIn.setQos(1);
    std::optional<int64_t> carried;
    std::string copied;
    bool redelivered = true;
    uint64_t held = 0;
    standIn.consume(input, "stand-in", 0, AMQP::Table())
        .onReceived([&](AMQP::Message const& message, uint64_t tag, bool again) {
            held = tag;
            redelivered = again;
            copied.assign(message.body() != nullptr ? message.body() : "", message.bodySize());
            if (message.hasHeaders() && message.headers().contains(FIRSTDELIVERYHEADER) &&
                message.headers().get(FIRSTDELIVERYHEADER).isInteger()) {
                carried = static_cast<int64_t>(message.headers().get(FIRSTDELIVERYHEADER));
            }
        });
    ASSERT_TRUE(runUntil([&] { return held != 0; }, 30)) << daemon->errors();
    EXPECT_EQ(copied, text());
    // A copy, published anew: the broker has not delivered it before.
    EXPECT_FALSE(redelivered);
    ASSERT_TRUE(carried.has_value()) << "the copy carries no first delivery";
    EXPECT_GE(*carried, published - 1000);
    EXPECT_LE(*carried, wallMilliseconds(std::chrono::system_clock::now()));

    // Given back once its time has gone, counted from what it carries.
    runUntil([&] { return wallMilliseconds(std::chrono::system_clock::now()) > *carried + 4500; }, 30);
    standIn.cancel("stand-in");
    standIn.reject(held, AMQP::requeue);
    ASSERT_TRUE(answered({"busy", "late"}, 60)) << daemon->errors();
    for (char const* id : {"busy", "late"}) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 4 seconds") << id;
    }
    EXPECT_EQ(waiting(), 0u);
    std::string const errors = daemon->errors();
    size_t const line = errors.find("] request late: Request deadline: not done after 4 seconds\n");
    EXPECT_NE(line, std::string::npos) << errors;
    EXPECT_EQ(errors.find("request late", errors.find('\n', line)), std::string::npos) << errors;
}

// A request that carries the time of its first delivery (it was handed on
// before) has what is left of its time and no more: one whose time has
// gone is answered with the deadline's problem at once and never built (its
// picture is never asked for); one whose time carried lies in the future
// gets no more than a request arriving now (a sender cannot lengthen its
// time: its picture is held, and it is answered at its deadline); a header
// that is no number is no first delivery. A timestamp (AMQP's type 'T')
// counts seconds, not milliseconds: one of now leaves the whole time.
TEST_F(ServiceTest, ATimeCarriedByARequestShortensItsDeadlineButNeverLengthensIt)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    assets.serve("/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, {"--request-timeout", "3"});
    auto const now = std::chrono::system_clock::now();
    auto const seconds = [](std::chrono::system_clock::time_point when) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    };
    struct Case {
        char const* id;
        std::optional<int64_t> carried;
        bool asString;
        std::string body;
        bool built;
        // Carried as a timestamp, in seconds.
        std::optional<uint64_t> stamped = std::nullopt;
    };
    std::vector<Case> const cases = {
        {"gone", wallMilliseconds(now - std::chrono::minutes(10)), false, picture(assets.url("/gone.png")), false},
        {"future", wallMilliseconds(now + std::chrono::hours(1)), false, picture(assets.url("/held/f/picture.png")),
         false},
        {"text", std::nullopt, true, picture(assets.url("/picture.png")), true},
        // A minute ahead, as the request may reach the daemon long after
        // `now` on a busy machine: a time that lies in the future leaves the
        // whole time (read as milliseconds, it would be long gone).
        {"stamped", std::nullopt, false, picture(assets.url("/picture.png")), true,
         seconds(now + std::chrono::minutes(1))},
        {"stamped-gone", std::nullopt, false, picture(assets.url("/stamped-gone.png")), false,
         seconds(now - std::chrono::minutes(10))},
    };
    for (Case const& test : cases) {
        AMQP::Envelope envelope(test.body.data(), test.body.size());
        envelope.setCorrelationID(test.id);
        envelope.setReplyTo(replyQueue);
        AMQP::Table headers;
        if (test.asString) headers.set(FIRSTDELIVERYHEADER, AMQP::LongString("yesterday"));
        if (test.carried) headers.set(FIRSTDELIVERYHEADER, AMQP::LongLongField(*test.carried));
        if (test.stamped) headers.set(FIRSTDELIVERYHEADER, AMQP::TimestampField(*test.stamped));
        envelope.setHeaders(headers);
        client.channel.publish("", input, envelope);
    }
    ASSERT_TRUE(answered({"gone", "future", "text", "stamped", "stamped-gone"}, 30)) << daemon->errors();
    for (Case const& test : cases) {
        auto const found = replies(test.id);
        ASSERT_EQ(found.size(), 1u) << test.id;
        if (test.built) {
            EXPECT_TRUE(isMessage(found[0])) << test.id << ": " << found[0].body.substr(0, 200);
        } else {
            EXPECT_EQ(found[0].code, 500) << test.id;
            EXPECT_EQ(found[0].body, "Request deadline: not done after 3 seconds") << test.id;
        }
    }
    // Never begun: its picture was never asked for.
    for (std::string const& head : assets.heads()) EXPECT_EQ(head.find("gone.png"), std::string::npos) << head;
    assets.release();
}

namespace {

// A request of 100,000 small values (a body of some 200 KB that holds tens
// of MB once parsed) whose build waits for its own picture.
std::string large(AppTest::AssetServer& assets, std::string const& id)
{
    std::string values;
    values.reserve(200000);
    for (int i = 0; i < 100000; ++i) values += i == 0 ? "0" : ",0";
    return picture(assets.url("/held/" + id + "/picture.png"), R"(,"data":{"values":[)" + values + "]}");
}


// Sixty large requests wait in the queue, more than memory-limit 300M lets
// `daemons` daemons hold, while the builds of those they take wait for
// their pictures: each daemon draws one request more at a time while there
// is room, so it holds what it can begin and leaves the rest in the queue
// instead of taking them to give them back; once the pictures come, every
// request is answered once, and giving back cost at most one delivery for
// each request.
class BacklogTest : public ServiceTest {
protected:
    void backlog(int daemons);
};

void BacklogTest::backlog(int daemons)
{
    BacklogTest& test = *this;
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) {
        ids.push_back("backlog-" + std::to_string(i));
        test.send(large(assets, ids.back()), ids.back());
    }
    std::vector<std::string> const options{"--memory-limit", "300M", "--request-timeout", "120"};
    std::vector<std::unique_ptr<AppTest::Daemon>> pool;
    for (int i = 0; i < daemons; ++i) pool.push_back(test.start(100, options));
    // Each takes what it can begin, and gives back at most the one that
    // came when room had just run out.
    for (auto const& daemon : pool) {
        auto const page = test.metricsWhen(*daemon, [](auto const& page) {
            return sample(page, "glimmerant_active") >= 3 && sample(page, "glimmerant_queue") >= 0 &&
                   sample(page, "glimmerant_active") + sample(page, "glimmerant_queue") >= 60 / 2;
        });
        EXPECT_GE(sample(page, "glimmerant_active"), 3) << daemon->errors();
        EXPECT_LE(sample(page, "glimmerant_active"), 12) << daemon->errors();
        EXPECT_LE(sample(page, "glimmerant_rejected"), 1) << daemon->errors();
    }
    // Every request is held by a daemon or waits in the queue, but for the
    // one each daemon may have on its way back: none lies in a daemon
    // unheld. The counts are read one after another (the daemons', then the
    // queue's) while a daemon may still be drawing a request, which is then
    // in none of them: so they are read until they add up. A request held
    // stays held until the pictures come, so they never count one twice,
    // and a daemon that kept requests it does not hold never adds up.
    auto const counted = [&] {
        long found = 0;
        for (auto const& daemon : pool) {
            found += sample(test.metricsWhen(*daemon, [](auto const&) { return true; }), "glimmerant_active");
        }
        return found + static_cast<long>(test.waiting());
    };
    long inHandOrWaiting = counted();
    for (auto const begun = std::chrono::steady_clock::now();
         inHandOrWaiting < 60 - 2 && std::chrono::steady_clock::now() < begun + std::chrono::seconds(120);) {
        inHandOrWaiting = counted();
    }
    EXPECT_GE(inHandOrWaiting, 60 - 2);
    assets.release();
    ASSERT_TRUE(test.answered(ids, 300)) << pool[0]->errors();
    test.expectEachAnsweredOnce(ids);
    long givenBack = 0;
    for (auto const& daemon : pool) {
        auto const page =
            test.metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
        givenBack += sample(page, "glimmerant_rejected");
        EXPECT_EQ(sample(page, "glimmerant_consumed"),
                  sample(page, "glimmerant_acked") + sample(page, "glimmerant_rejected"));
    }
    EXPECT_LE(givenBack, 60) << pool[0]->errors();
}

} // namespace

TEST_F(BacklogTest, ALargeBacklogCostsAtMostOneGiveBackEach) { backlog(1); }

TEST_F(BacklogTest, ALargeBacklogSharedByTwoDaemonsCostsAtMostOneGiveBackEach) { backlog(2); }
