// What one request may cost, end to end: the real daemon against the local
// broker. A request past one of its bounds (its answer's size, its
// deadline, the work of its templates, its loads, the nodes of its HTML) is
// answered with code 500 and the bound's text and acknowledged, and the
// daemon goes on serving; requests that come while memory is short wait
// their turn, none lost.

#include "servicefixture.h"
#include "support/repeated.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using AppTest::fixture;
using AppTest::isMessage;
using AppTest::outweighedLimit;
using AppTest::outweighing;
using AppTest::picture;
using AppTest::quoted;
using AppTest::sample;
using AppTest::ServiceTest;
using AppTest::spacers;

namespace {

// A document of text blocks, each with `text`.
std::string texts(std::string const& text, int count, std::string const& members = "")
{
    std::string blocks;
    for (int i = 0; i < count; ++i) blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"text","content":)") +
                                              quoted(text) + "}";
    return R"({"mime":{"version":28,"subject":"Limits","to":["ann@example.net"],"content":{"blocks":[)" + blocks +
           "]}}" + members + "}";
}

// A document of `blocks` html blocks, each `piece` `count` times.
std::string htmls(std::string const& piece, size_t count, int blocks)
{
    std::string const block = R"({"type":"html","content":)" + AppTest::quoted(TestSupport::repeated(piece, count)) + "}";
    std::string list;
    for (int i = 0; i < blocks; ++i) list += (i == 0 ? "" : ",") + block;
    return R"({"mime":{"version":28,"subject":"HTML","to":["ann@example.net"],"content":{"blocks":[)" + list + "]}}}";
}

// The processor time the process `pid` has spent so far, in seconds.
double processorSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string const stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command in parentheses, from the third (the
    // state) on: user time is the fourteenth, system time the fifteenth.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}


} // namespace

// An answer larger than answer-limit is not published: the request gets
// code 500 naming the size, is acknowledged, and the next is served.
TEST_F(ServiceTest, AnAnswerBeyondTheLimitIsAProblemOfItsRequest)
{
    auto const daemon = start(100, {"--answer-limit", "200K"});
    send(texts(std::string(300000, 'w'), 1), "large");
    send(texts("small", 1), "small");
    ASSERT_TRUE(answered({"large", "small"})) << daemon->errors();
    auto const large = replies("large");
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0].code, 500);
    EXPECT_THAT(large[0].body, ::testing::MatchesRegex("Answer too large: [0-9]+ bytes, more than 204800"));
    EXPECT_TRUE(isMessage(replies("small").at(0)));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_NE(daemon->errors().find("] request large: Answer too large: "), std::string::npos) << daemon->errors();
}

// An answer is measured before it is written: a request whose echo alone
// (25,000 numbers of 118 digits in its data, some 3 MB) passes answer-limit
// fails right after its body is parsed, with the size measured when it
// passed the limit (within one number of it, not the 3 MB the whole answer
// would take), and nothing of it is built: its picture is never asked for.
// The small request behind it is answered with its message.
TEST_F(ServiceTest, AnAnswerTooLargeIsFoundBeforeAnythingIsBuilt)
{
    assets.serve("/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, {"--answer-limit", "2M"});
    std::string const number = "0." + TestSupport::repeated("1234567890", 11) + "e-300";
    std::string numbers;
    for (int i = 0; i < 25000; ++i) numbers += (i == 0 ? "" : ",") + number;
    send(R"({"mime":{"subject":"Numbers","content":{"blocks":[{"type":"image","src":)" +
             quoted(assets.url("/picture.png")) + R"(}]}},"data":{"numbers":[)" + numbers + "]}}",
         "numbers");
    send(texts("small", 1), "small");
    ASSERT_TRUE(answered({"numbers", "small"})) << daemon->errors();
    auto const refused = replies("numbers");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, 500);
    std::string const prefix = "Answer too large: ";
    std::string const suffix = " bytes, more than 2097152";
    ASSERT_EQ(refused[0].body.rfind(prefix, 0), 0u) << refused[0].body;
    ASSERT_GT(refused[0].body.size(), prefix.size() + suffix.size()) << refused[0].body;
    uint64_t const size = std::stoull(refused[0].body.substr(prefix.size()));
    EXPECT_GT(size, 2097152u);
    EXPECT_LE(size, 2097152u + number.size() + 2) << refused[0].body;
    EXPECT_EQ(assets.requests(), 0u);
    EXPECT_TRUE(isMessage(replies("small").at(0)));
}

// An answer that the broker refuses with a channel error (the output
// exchange does not exist) ends no daemon: the request is rejected, once
// with requeue and then for good, and the next request is answered.
TEST_F(ServiceTest, ARefusedAnswerLeavesTheDaemonServing)
{
    std::string const missing = RabbitTest::uniqueName("missing-exchange");
    auto const daemon = start(100, {"--rabbitmq-output", missing + ":key"});
    // Without reply-to the answer goes to the output.
    client.request(input, texts("lost", 1), std::nullopt, "lost");
    ASSERT_TRUE(runUntil([&] {
        return daemon->errors().find("request rejected without requeue (request lost: NOT_FOUND") != std::string::npos;
    }))
        << daemon->errors();
    send(texts("next", 1), "next");
    ASSERT_TRUE(answered({"next"})) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("next").at(0)));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_FALSE(daemon->wait(0)) << daemon->errors();
    EXPECT_EQ(daemon->errors().find("RPC server error"), std::string::npos) << daemon->errors();
}

// A request whose picture does not come within request-timeout is answered
// with the deadline's text when the deadline passes; the picture that comes
// later changes nothing.
TEST_F(ServiceTest, ARequestPastItsDeadlineIsAnsweredAndAcknowledged)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, {"--request-timeout", "2"});
    send(picture(assets.url("/held/slow/picture.png")), "slow");
    ASSERT_TRUE(answered({"slow"})) << daemon->errors();
    auto const slow = replies("slow");
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].code, 500);
    EXPECT_EQ(slow[0].body, "Request deadline: not done after 2 seconds");
    EXPECT_EQ(waiting(), 0u);
    assets.release();
    // Sent after the picture came, so answered after whatever it caused.
    send("[]", "after");
    ASSERT_TRUE(answered({"after"}));
    EXPECT_EQ(replies("slow").size(), 1u);
    EXPECT_NE(daemon->errors().find("] request slow: Request deadline: not done after 2 seconds"), std::string::npos)
        << daemon->errors();
}

// The templates of one request share one budget of steps: forty blocks
// that each stay within a run's own bound end the request together, forced
// or not. Their deadline is a day, so that the budget is what ends them
// however long the steps take here.
TEST_F(ServiceTest, TemplatesOfOneRequestShareOneBudget)
{
    std::string big = "[";
    for (int i = 0; i < 1000; ++i) big += (i == 0 ? "" : ",") + std::to_string(i);
    std::string small = "[";
    for (int i = 0; i < 150; ++i) small += (i == 0 ? "" : ",") + std::to_string(i);
    std::string const data = R"(,"data":{"big":)" + big + "],\"k150\":" + small + "]}";
    std::string const loops = "{foreach $big as $a}{foreach $k150 as $b}{$x = $a}{/foreach}{/foreach}x";
    auto const daemon = start(100, {"--request-timeout", "86400"});
    send(texts(loops, 40, data), "loops");
    send(texts(loops, 40, data + R"(,"force":true)"), "forced");
    // One block alone is a message.
    send(texts(loops, 1, data), "one");
    ASSERT_TRUE(answered({"loops", "forced", "one"}, 600)) << daemon->errors();
    for (char const* id : {"loops", "forced"}) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request budget: more than 10000000 template steps") << id;
    }
    EXPECT_TRUE(isMessage(replies("one").at(0)));
}

// One request starts at most a thousand loads; the next is refused before
// anything is asked of a server, and ends the request.
TEST_F(ServiceTest, OneRequestLoadsAtMostAThousandTimes)
{
    std::string blocks;
    for (int i = 0; i <= 1000; ++i) {
        blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"image","src":)") +
                  quoted(assets.url("/missing.png?n=" + std::to_string(i))) + "}";
    }
    auto const daemon = start();
    send(R"({"mime":{"subject":"Many","content":{"blocks":[)" + blocks + "]}}}", "many");
    ASSERT_TRUE(answered({"many"}, 120)) << daemon->errors();
    auto const many = replies("many");
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].code, 500);
    EXPECT_EQ(many[0].body, "Request budget: more than 1000 loads");
    EXPECT_LE(assets.requests(), 1000u);
}

// An address is loaded once per request, however many blocks name it: a
// thousand and one image blocks of one picture build a message from one
// download, and count one load against the thousand; a missing picture
// that three blocks name is asked for once and its cause logged once.
TEST_F(ServiceTest, AnAddressIsLoadedOncePerRequest)
{
    assets.serve("/one.png", fixture("image/gradient.png"), "image/png");
    auto const blocks = [&](std::string const& path, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i == 0 ? "" : ",") + std::string(R"({"type":"image","src":)") + quoted(assets.url(path)) + "}";
        }
        return text;
    };
    auto const daemon = start();
    send(R"({"mime":{"subject":"Many","content":{"blocks":[)" + blocks("/one.png", 1001) + "]}}}", "many");
    ASSERT_TRUE(answered({"many"}, 120)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("many").at(0))) << replies("many").at(0).body.substr(0, 300);
    EXPECT_EQ(assets.requests(), 1u);

    send(R"({"mime":{"subject":"Missing","content":{"blocks":[)" + blocks("/missing.png", 3) + "]}},\"force\":true}",
         "missing");
    ASSERT_TRUE(answered({"missing"})) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("missing").at(0)));
    EXPECT_EQ(assets.requests(), 2u);
    std::string const errors = daemon->errors();
    std::string const cause = assets.url("/missing.png") + ": HTTP status 404";
    size_t const first = errors.find(cause);
    ASSERT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(cause, first + 1), std::string::npos) << errors;
}

// While a request is in progress and memory is short (the one in hand is
// estimated beyond the limit), the next waits in the queue, unread, until
// the first has ended; both are answered.
TEST_F(ServiceTest, RequestsBeyondTheMemoryLimitWaitTheirTurn)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(10, outweighedLimit);
    send(outweighing(picture(assets.url("/held/a/picture.png"))), "a");
    send(picture(assets.url("/held/b/picture.png")), "b");
    // One in hand, the other in the queue: the daemon draws no request it
    // has no room for.
    auto const page = metricsWhen(*daemon, [](auto const& page) {
        return sample(page, "glimmerant_active") == 1 && sample(page, "glimmerant_queue") == 1;
    });
    ASSERT_EQ(sample(page, "glimmerant_active"), 1);
    EXPECT_EQ(sample(page, "glimmerant_queue"), 1);
    EXPECT_EQ(sample(page, "glimmerant_rejected"), 0);
    ASSERT_TRUE(runUntil([&] { return assets.held() >= 1; }));
    // Had the second started, its picture would be asked for now.
    runUntil([&] { return assets.held() >= 2; }, 2);
    EXPECT_EQ(assets.held(), 1u);
    assets.release();
    ASSERT_TRUE(answered({"a", "b"})) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("a").at(0)));
    EXPECT_TRUE(isMessage(replies("b").at(0)));
    EXPECT_EQ(assets.requests(), 2u);
    EXPECT_EQ(waiting(), 0u);
}

// A stop while requests wait for memory: the one in progress is answered,
// the one that waits stays in the queue for another daemon.
TEST_F(ServiceTest, AStopGivesWaitingRequestsBack)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(10, outweighedLimit);
    send(outweighing(picture(assets.url("/held/c/picture.png"))), "c");
    send(picture(assets.url("/held/d/picture.png")), "d");
    auto const page = metricsWhen(*daemon, [](auto const& page) {
        return sample(page, "glimmerant_active") == 1 && sample(page, "glimmerant_queue") == 1;
    });
    ASSERT_EQ(sample(page, "glimmerant_active"), 1);
    ASSERT_TRUE(runUntil([&] { return assets.held() >= 1; }));
    daemon->signal(SIGTERM);
    assets.release();
    EXPECT_EQ(daemon->wait(30), 0) << daemon->errors();
    ASSERT_TRUE(answered({"c"})) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("c").at(0)));
    EXPECT_EQ(waiting(), 1u);
    auto const second = start();
    ASSERT_TRUE(answered({"d"})) << second->errors();
    EXPECT_TRUE(isMessage(replies("d").at(0)));
}

// Requests that wait for memory count against it: once memory is short
// (the request in hand is estimated beyond the limit) while the daemon has
// a request in hand,
// the daemon draws no more from the queue: the large bodies stay there
// until the request in progress ends, none carried to the daemon and back,
// and every request is answered once.
TEST_F(ServiceTest, BodiesBeyondTheMemoryLimitAreNotTaken)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, outweighedLimit);
    // In progress for as long as the test needs: ten held pictures of one
    // host, two at a time, each given up after the download's ten seconds.
    std::string blocks;
    for (int i = 0; i < 10; ++i) {
        blocks += (i == 0 ? "" : ",") + std::string(R"({"type":"image","src":)") +
                  quoted(assets.url("/held/first-" + std::to_string(i) + "/picture.png")) + "}";
    }
    send(outweighing(R"({"mime":{"subject":"First","content":{"blocks":[)" + blocks + "]}}}"), "first");
    ASSERT_TRUE(runUntil([&] { return assets.held() >= 1; })) << daemon->errors();

    // All at once, as fast as the broker takes them.
    std::vector<std::string> ids;
    std::string const pad(8 << 20, 'p');
    for (int i = 0; i < 6; ++i) {
        ids.push_back("large-" + std::to_string(i));
        send(texts("large", 1, ",\"pad\":" + quoted(pad)), ids.back());
    }
    // All six stay with the broker.
    auto const page = metricsWhen(*daemon, [&](auto const& page) {
        return sample(page, "glimmerant_active") == 1 && sample(page, "glimmerant_queue") == 6;
    });
    EXPECT_EQ(sample(page, "glimmerant_active"), 1);
    EXPECT_EQ(sample(page, "glimmerant_queue"), 6);
    auto const later =
        metricsWhen(*daemon, [&](auto const& page) { return sample(page, "glimmerant_active") > 1; }, 2);
    EXPECT_EQ(sample(later, "glimmerant_active"), 1);
    EXPECT_EQ(sample(later, "glimmerant_rejected"), 0);
    EXPECT_TRUE(client.replies.empty());

    assets.release();
    ASSERT_TRUE(answered(ids, 120)) << daemon->errors();
    ASSERT_TRUE(answered({"first"}, 120)) << daemon->errors();
    EXPECT_EQ(replies("first").size(), 1u);
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_TRUE(isMessage(found[0])) << id;
    }
    EXPECT_EQ(waiting(), 0u);
}

// A burst of large requests (150,000 small values each: a body of 300 KB,
// some 50 MB once parsed) reaches a daemon whose memory limit has room for
// three of them, while their builds wait for their pictures: it takes
// what it can begin (charged what each will hold once its body has come)
// and one more, and leaves the rest in the queue; a second daemon started
// after the burst takes its share of them. Every request is answered once,
// with its message (none with its deadline).
TEST_F(ServiceTest, ABurstOfLargeRequestsIsSharedWithADaemonStartedAfterIt)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    std::string values;
    for (int i = 0; i < 150000; ++i) values += i == 0 ? "0" : ",0";
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back("burst-" + std::to_string(i));
        std::string const image = assets.url("/held/" + ids.back() + "/picture.png");
        send(R"({"mime":{"subject":"Burst","content":{"blocks":[{"type":"image","src":)" + quoted(image) +
                 R"(}]}},"data":{"values":[)" + values + "]}}",
             ids.back());
    }
    std::vector<std::string> const limit{"--memory-limit", "200M", "--request-timeout", "120"};
    auto const first = start(100, limit);
    auto const taken = metricsWhen(
        *first,
        [](auto const& page) {
            long const active = sample(page, "glimmerant_active");
            long const queue = sample(page, "glimmerant_queue");
            return active >= 3 && queue >= 0 && active + queue == 10;
        },
        60);
    EXPECT_GE(sample(taken, "glimmerant_active"), 3) << first->errors();
    EXPECT_LE(sample(taken, "glimmerant_active"), 5) << first->errors();
    auto const second = start(100, limit);
    auto const shared =
        metricsWhen(*second, [](auto const& page) { return sample(page, "glimmerant_active") >= 3; }, 60);
    EXPECT_GE(sample(shared, "glimmerant_active"), 3) << second->errors();
    assets.release();
    ASSERT_TRUE(answered(ids, 120)) << first->errors() << second->errors();
    expectEachAnsweredOnce(ids);
}

// A daemon holds a request that it cannot begin (its loop lays out more
// spacers than it gets through before their deadline): once half of the
// request's time has gone, it hands the request on, unread, and a second
// daemon on the queue builds it within the time left. It is answered with
// its message, not with the deadline, which it would have met waiting
// inside the first daemon.
TEST_F(ServiceTest, ARequestThatCannotBeginInTimeGoesToAnotherDaemon)
{
    // Room for both: what the spacers will hold is charged far beyond the
    // default limit.
    auto const first = start(10, {"--request-timeout", "16", "--memory-limit", "8G"});
    send(spacers(), "busy");
    auto const busy = metricsWhen(*first, [](auto const& page) { return sample(page, "glimmerant_active") == 1; });
    ASSERT_EQ(sample(busy, "glimmerant_active"), 1) << first->errors();
    send(texts("waiting", 1), "waiting");
    auto const page = metricsWhen(*first, [](auto const& page) { return sample(page, "glimmerant_active") == 2; });
    ASSERT_EQ(sample(page, "glimmerant_active"), 2) << first->errors();
    auto const second = start(10, {"--request-timeout", "16"});
    ASSERT_TRUE(answered({"waiting"}, 60)) << first->errors() << second->errors();
    auto const found = replies("waiting");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(isMessage(found[0])) << found[0].body.substr(0, 200);
    auto const built = metricsWhen(*second, [](auto const& page) { return sample(page, "glimmerant_acked") == 1; });
    EXPECT_EQ(sample(built, "glimmerant_acked"), 1) << second->errors();
    ASSERT_TRUE(answered({"busy"}, 60)) << first->errors();
    EXPECT_EQ(replies("busy").at(0).body, "Request deadline: not done after 16 seconds");
    EXPECT_EQ(first->errors().find("request waiting"), std::string::npos) << first->errors();
    EXPECT_EQ(replies("waiting").size(), 1u);
    EXPECT_EQ(waiting(), 0u);
}

// A request's deadline passes while the daemon's loop is busy laying out
// another request (300,000 spacer blocks, more than the loop does in
// seconds here): the first is answered with its deadline's text on time,
// before the other (whose layout stops at its own deadline), not once the
// loop is free again; each is answered once and the daemon serves the next
// request.
TEST_F(ServiceTest, ADeadlineIsKeptWhileAnotherRequestIsLaidOut)
{
    assets.serve("/held/picture.png", fixture("image/gradient.png"), "image/png");
    auto const daemon = start(100, {"--request-timeout", "2"});
    send(picture(assets.url("/held/waiting/picture.png")), "waiting");
    ASSERT_TRUE(runUntil([&] { return assets.held() >= 1; })) << daemon->errors();
    // The spacers' deadline comes a good while after the first one's.
    runUntil([] { return false; }, 1.5);
    send(spacers(), "spacers");
    send("[]", "next");
    ASSERT_TRUE(answered({"waiting", "spacers", "next"}, 120)) << daemon->errors();
    std::vector<std::string> order;
    for (auto const& reply : client.replies) order.push_back(reply.correlationID.value_or(""));
    EXPECT_EQ(order, (std::vector<std::string>{"waiting", "spacers", "next"}));
    for (char const* id : {"waiting", "spacers"}) {
        auto const found = replies(id);
        ASSERT_EQ(found.size(), 1u) << id;
        EXPECT_EQ(found[0].code, 500) << id;
        EXPECT_EQ(found[0].body, "Request deadline: not done after 2 seconds") << id;
    }
    EXPECT_EQ(waiting(), 0u);
    assets.release();
    // Answered where the broker connection is served while the loop was
    // still busy with it: the line is written there.
    EXPECT_TRUE(runUntil(
        [&] {
            return daemon->errors().find("] request spacers: Request deadline: not done after 2 seconds") !=
                   std::string::npos;
        },
        60))
        << daemon->errors();
}

// The deadline counts from a request's first delivery, not from the start of
// its build, and not anew when it comes again. A large body (300,000
// spacers, more work than the daemon gets through before any deadline of
// these tests) is answered with the deadline's problem, once, however long
// its body takes to weigh and parse. Then, while the daemon's loop is held
// (as a parse that cannot stop holds it), a small request cannot begin
// within half of its time: it is handed on once, as a copy that carries its
// first delivery, and comes back to this daemon, the only one on the queue,
// with what is left of its time: it is answered with the deadline's problem
// too, once, and written once, and the loop, let go, never builds it but
// serves the request after it.
TEST_F(ServiceTest, TheDeadlineCountsFromTheArrival)
{
    auto const daemon = start(100, {"--request-timeout", "4", "--memory-limit", "8G"});
    send(spacers(), "large");
    ASSERT_TRUE(answered({"large"}, 120)) << daemon->errors();
    auto const large = replies("large");
    ASSERT_EQ(large.size(), 1u);
    ASSERT_EQ(large[0].code, 500) << large[0].body.substr(0, 200);
    EXPECT_EQ(large[0].body, "Request deadline: not done after 4 seconds");
    // The loop gives up the spacers in its own time.
    ASSERT_TRUE(loopComesToRest(*daemon)) << daemon->errors();
    auto const before =
        metricsWhen(*daemon, [](auto const& page) { return sample(page, "glimmerant_active") == 0; });
    ASSERT_EQ(sample(before, "glimmerant_active"), 0) << daemon->errors();

    auto hold = holdLoop(*daemon);
    if (hold->refused()) GTEST_SKIP() << hold->failure();
    ASSERT_TRUE(hold->held()) << hold->failure();
    send(texts("small", 1), "small");
    ASSERT_TRUE(answered({"small"}, 120)) << daemon->errors();
    auto const small = replies("small");
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].code, 500);
    EXPECT_EQ(small[0].body, "Request deadline: not done after 4 seconds");
    // Delivered twice (the request and its copy), handed on once (the copy
    // is not handed on again) and acknowledged once.
    auto const grew = [&](auto const& page, char const* name) { return sample(page, name) - sample(before, name); };
    auto const page = metricsWhen(*daemon, [&](auto const& page) {
        return sample(page, "glimmerant_active") == 0 && grew(page, "glimmerant_acked") >= 1;
    });
    EXPECT_EQ(grew(page, "glimmerant_consumed"), 2);
    EXPECT_EQ(grew(page, "glimmerant_rejected"), 1);
    EXPECT_EQ(grew(page, "glimmerant_acked"), 1);
    hold->release();

    // The loop, free again, drops the request that has ended and builds
    // the next.
    send(texts("after", 1), "after");
    ASSERT_TRUE(answered({"after"}, 120)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("after").at(0))) << replies("after").at(0).body.substr(0, 200);
    EXPECT_EQ(replies("large").size(), 1u);
    EXPECT_EQ(replies("small").size(), 1u);
    std::string const errors = daemon->errors();
    EXPECT_NE(errors.find("] request large: Request deadline: not done after 4 seconds\n"), std::string::npos) << errors;
    size_t const line = errors.find("] request small: Request deadline: not done after 4 seconds\n");
    EXPECT_NE(line, std::string::npos) << errors;
    EXPECT_EQ(errors.find("request small", errors.find('\n', line)), std::string::npos) << errors;
    EXPECT_EQ(waiting(), 0u);
}

// The HTML of one request builds at most 250,000 nodes, counted by the scan
// before any tree is built. Four html blocks of "<b>x</b>" a million times
// (8 MB and two million nodes each), or one of "<i></i>" a million times,
// are refused with the bound's text: no block is parsed, and none after the
// first even scanned. Their deadline is a day, so that the bound is what
// ends them at any speed. A small request sent right behind each is
// answered right after it (or before it): the daemon's loop is free, and
// spends next to no processor time between the two answers.
TEST_F(ServiceTest, TheHtmlOfARequestBuildsAtMostAQuarterMillionNodes)
{
    auto const daemon = start(100, {"--request-timeout", "86400"});
    struct Case {
        char const* id;
        std::string body;
    };
    std::vector<Case> const cases = {
        {"bold", htmls("<b>x</b>", 1000000, 4)},
        {"italic", htmls("<i></i>", 1000000, 1)},
    };
    for (Case const& test : cases) {
        std::string const next = std::string(test.id) + "-next";
        send(test.body, test.id);
        send(texts("next", 1), next);
        ASSERT_TRUE(answered({test.id}, 300)) << daemon->errors();
        double const spent = processorSeconds(daemon->pid());
        ASSERT_TRUE(answered({next}, 300)) << test.id << "\n" << daemon->errors();
        EXPECT_LT(processorSeconds(daemon->pid()) - spent, 2.0) << test.id;
        // Right after it, or before it (a small request may pass a larger
        // one on its way to the main loop).
        std::string seen;
        EXPECT_TRUE(lastTwoAre(test.id, next, seen)) << test.id << ": " << seen;
        auto const refused = replies(test.id);
        ASSERT_EQ(refused.size(), 1u) << test.id;
        EXPECT_EQ(refused[0].code, 500) << test.id;
        // A message in its place would be megabytes.
        EXPECT_EQ(refused[0].body.substr(0, 100), "Request budget: HTML makes more than 250000 nodes") << test.id;
        EXPECT_TRUE(isMessage(replies(next).at(0))) << test.id;
    }
    // Ordinary html blocks are far within the bound.
    send(htmls("<p>Offers <b>this week</b> only, <a href=\"http://shop.example/\">see all</a>.</p>", 100, 10),
         "ordinary");
    ASSERT_TRUE(answered({"ordinary"}, 300)) << daemon->errors();
    EXPECT_TRUE(isMessage(replies("ordinary").at(0)));
    EXPECT_EQ(waiting(), 0u);
}
