// One request's operation on its own, with a callback of the test's own in
// place of the broker side: it says when the request arrived and whether
// the request has ended without the operation, tells the operation so when
// asked, and records what the operation answers. A clock of the limits
// counts from the arrival; a request that has ended without the operation
// is neither begun nor, once begun, answered.

#include "app/operation.h"

#include "amqp/envelope.h"
#include "assetserver.h"
#include "rabbit/appcall.h"
#include "event/loop.h"
#include "json/parsed.h"
#include "json/value.h"
#include "loadservice.h"
#include "toolbox/memory.h"
#include "rabbit/brokerfixture.h"
#include "rabbit/rpccallback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ev.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Quillmere::Rabbit::Rpc::Callback;
using std::chrono::steady_clock;

namespace {

// The broker side of one request, as the operation sees it.
class Recorder : public Callback::Impl, public Quillmere::Rabbit::App::Call {
public:
    Recorder(steady_clock::time_point arrival, std::shared_ptr<std::atomic<bool>> gone)
        : Impl(arrival), _gone(std::move(gone))
    {
    }

    bool publish(AMQP::Envelope const& answer, int code, std::string_view note) override
    {
        answers.emplace_back(code, std::string(answer.body() != nullptr ? answer.body() : "", answer.bodySize()));
        notes.emplace_back(note);
        return true;
    }
    bool requeue() override
    {
        ++requeued;
        return true;
    }
    void deadline(steady_clock::time_point when, std::string const& problem) override
    {
        watched = when;
        watchedProblem = problem;
    }
    std::shared_ptr<std::atomic<bool> const> abandoned() const override { return _gone; }
    std::shared_ptr<Due const> due() const override { return dueAt; }
    void whenAbandoned(std::function<void()> handler) override { told = std::move(handler); }
    void hold() override {}
    bool begin() override { return !_gone->load(); }
    std::shared_ptr<std::string const> body() const override { return nullptr; }
    uint64_t weight() const override { return 0; }

    std::vector<std::pair<int, std::string>> answers;
    std::vector<std::string> notes;
    // Whom the operation wants told once the request has ended without it.
    std::function<void()> told;
    int requeued = 0;
    std::optional<steady_clock::time_point> watched;
    std::string watchedProblem;
    // The deadline the broker side watches: none unless a test sets one.
    std::shared_ptr<Due> dueAt = std::make_shared<Due>(steady_clock::time_point::max());

private:
    std::shared_ptr<std::atomic<bool>> _gone;
};

// What an operation loads through, on the process's loop, without the
// machine's resolver.
using Service = AppTest::LoadService;

Quillmere::Toolbox::Limits limits()
{
    Quillmere::Toolbox::Limits limits = Quillmere::Toolbox::Limits::standard();
    limits.seconds = 60;
    return limits;
}

// A document of one text block, or of one picture at `picture`, or of
// another block.
Quillmere::JSON::Value document(std::string const& picture = "", std::string block = "")
{
    if (block.empty()) {
        block = picture.empty() ? R"({"type":"text","content":"<p>Hello</p>"})"
                                : R"({"type":"image","src":")" + picture + R"("})";
    }
    return Quillmere::JSON::Parsed(R"({"mime":{"subject":"Clock","from":"shop@example.org",)"
                                   R"("to":["ann@example.net"],"content":{"blocks":[)" +
                                   block + "]}}}");
}

// An operation watches no deadline of its own (the callback's owner does,
// and ends the request there): one whose request stands is built, however
// long ago it arrived, and one whose request has ended without it
// (answered at its deadline where the broker connection is served, or its
// connection gone) is not begun at all: start() throws the budget's problem
// and nothing is answered.
TEST(OperationTest, BeginsOnlyWhileItsRequestStands)
{
    struct Case {
        char const* name;
        std::chrono::seconds age;
        bool ended;
        char const* thrown; // null: built
    };
    Case const cases[] = {
        {"just arrived", std::chrono::seconds(0), false, nullptr},
        {"arrived longer ago than its seconds", std::chrono::seconds(61), false, nullptr},
        {"ended without it", std::chrono::seconds(0), true, "Request ended without its build"},
    };
    Service service;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        steady_clock::time_point const arrival = steady_clock::now() - c.age;
        auto recorder = std::make_shared<Recorder>(arrival, std::make_shared<std::atomic<bool>>(c.ended));
        Callback callback(recorder);
        std::string thrown;
        try {
            EXPECT_EQ(Operation::start(&service.downloader, document(), callback, limits()), nullptr);
        } catch (std::runtime_error const& error) {
            thrown = error.what();
        }
        if (c.thrown != nullptr) {
            EXPECT_EQ(thrown, c.thrown);
            EXPECT_TRUE(recorder->answers.empty());
            continue;
        }
        EXPECT_EQ(thrown, "");
        ASSERT_EQ(recorder->answers.size(), 1u);
        EXPECT_EQ(recorder->answers[0].first, 0) << recorder->answers[0].second;
        EXPECT_NE(recorder->answers[0].second.find("Subject: Clock"), std::string::npos);
        EXPECT_EQ(recorder->notes[0], "");
        EXPECT_FALSE(recorder->watched);
    }
}

// Runs the process's loop until `done` holds (or the guard's time is up).
void runUntil(RabbitTest::Loop& guard, std::function<bool()> const& done)
{
    // A tick lets the loop look at the server's side now and then.
    ev_timer tick;
    ev_timer_init(&tick, [](struct ev_loop*, ev_timer*, int) {}, 0.01, 0.01);
    ev_timer_start(guard.get(), &tick);
    while (!done() && !guard.expired()) ev_run(guard.get(), EVRUN_ONCE);
    ev_timer_stop(guard.get(), &tick);
}

// The request ends without the operation (its deadline answered elsewhere,
// its connection gone) while the build waits for its picture: told so, the
// operation ends its load at once, without waiting for the server, and the
// build reports and goes without answering; the operation writes no line
// (the request's was written where it ended).
TEST(OperationTest, ABuildWhoseRequestHasEndedStopsWaitingAndDoesNotAnswer)
{
    RabbitTest::Loop guard(true);
    AppTest::AssetServer assets;
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/image/gradient.png", std::ios::binary);
    std::ostringstream png;
    png << file.rdbuf();
    assets.serve("/held/picture.png", png.str(), "image/png");
    Service service;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto recorder = std::make_shared<Recorder>(steady_clock::now(), gone);
    Callback callback(recorder);
    bool ended = false;
    ::testing::internal::CaptureStderr();
    Operation* operation = Operation::start(&service.downloader, document(assets.url("/held/lost/picture.png")),
                                            callback, limits(), [&](Operation*) { ended = true; });
    EXPECT_NE(operation, nullptr);
    runUntil(guard, [&] { return assets.held() > 0; });
    ASSERT_TRUE(recorder->told);
    *gone = true;
    std::function<void()> const told = std::move(recorder->told);
    told();
    // The picture is still held: only the cancelled load ends the build.
    runUntil(guard, [&] { return ended; });
    EXPECT_TRUE(ended);
    std::string const written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recorder->answers.empty());
    EXPECT_EQ(recorder->requeued, 0);
    EXPECT_EQ(written, "");
    // Gone, it wants to hear nothing more.
    EXPECT_FALSE(recorder->told);
    EXPECT_EQ(assets.requests(), 1u);
    assets.release();
}

// A load that waits for its server goes out only while its request's time
// lasts: one whose deadline has passed has ended, although the flag that
// says so has not turned yet (where the broker connection is served, the
// requests whose deadlines passed together are ended one after another).
// One request holds the host's two places with two held pictures; the
// picture of a second waits behind them. Once the two come, a place is
// free: the second's picture goes out while its deadline lies ahead, and
// never once it has passed, where its build ends without it.
TEST(OperationTest, ALoadWaitingForItsServerGoesOutOnlyWithinItsRequestsTime)
{
    struct Case {
        char const* name;
        std::chrono::seconds left; // of the second request's time
        bool sent;
    };
    Case const cases[] = {
        {"its deadline ahead", std::chrono::seconds(3600), true},
        {"its deadline passed, its flag not turned", std::chrono::seconds(-1), false},
    };
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/image/gradient.png", std::ios::binary);
    std::ostringstream png;
    png << file.rdbuf();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        RabbitTest::Loop guard(true);
        AppTest::AssetServer assets;
        assets.serve("/held/picture.png", png.str(), "image/png");
        assets.serve("/second.png", png.str(), "image/png");
        assets.holdUntilReleased();
        Service service;
        std::string const blocks = R"({"type":"image","src":")" + assets.url("/held/a/picture.png") +
                                   R"("},{"type":"image","src":")" + assets.url("/held/b/picture.png") + R"("})";
        auto first = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
        Callback firstCallback(first);
        bool firstEnded = false;
        ASSERT_NE(Operation::start(&service.downloader, document("", blocks), firstCallback, limits(),
                                   [&](Operation*) { firstEnded = true; }),
                  nullptr);
        runUntil(guard, [&] { return assets.held() == 2; });
        ASSERT_EQ(assets.held(), 2u);
        auto second = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
        second->dueAt->store(steady_clock::now() + c.left);
        Callback secondCallback(second);
        bool secondEnded = false;
        ASSERT_NE(Operation::start(&service.downloader, document(assets.url("/second.png")), secondCallback,
                                   limits(), [&](Operation*) { secondEnded = true; }),
                  nullptr);
        assets.release();
        runUntil(guard, [&] { return firstEnded && secondEnded; });
        ASSERT_TRUE(firstEnded && secondEnded);
        ASSERT_EQ(first->answers.size(), 1u);
        EXPECT_EQ(first->answers[0].first, 0) << first->answers[0].second.substr(0, 200);
        std::vector<std::string> const heads = assets.heads();
        bool const sent = std::any_of(heads.begin(), heads.end(),
                                      [](std::string const& head) { return head.rfind("GET /second.png ", 0) == 0; });
        EXPECT_EQ(sent, c.sent);
        // Its answer, whatever it says, comes after its deadline where the
        // broker connection is served, which answers with the deadline.
        EXPECT_EQ(second->answers.size(), 1u);
        EXPECT_EQ(second->requeued, 0);
    }
}

// A try stopped for memory keeps nobody waiting behind its downloads:
// those under way go on for its next try, and those not sent yet wait
// behind the downloads of requests in progress (while it waits for room,
// they would otherwise keep those waiting). A document of three pictures
// of one host, the first two held there (on two servers of that host, so
// that one can be let go without the other: the daemon sends two at once
// to a host) and the third behind them, and one held on another host,
// stops for memory while it waits; the one of the other host comes, and
// the try reports stopped. Another request then asks the first host for a
// picture: once the first picture comes, a place is free, and it gets its
// picture before the third of the one stopped, which then comes too, for
// its next try: built with what the first fetched, it asks for nothing
// more and is answered with its message.
TEST(OperationTest, ATryStoppedForMemoryKeepsNobodyWaitingBehindItsDownloads)
{
    namespace Memory = Quillmere::Toolbox::Memory;
    RabbitTest::Loop guard(true);
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/image/gradient.png", std::ios::binary);
    std::ostringstream png;
    png << file.rdbuf();
    AppTest::AssetServer assets;
    assets.serve("/held/picture.png", png.str(), "image/png");
    assets.serve("/third.png", png.str(), "image/png");
    assets.serve("/other.png", png.str(), "image/png");
    assets.holdUntilReleased();
    // The same host, another port: it keeps the host's other place.
    AppTest::AssetServer plug;
    plug.serve("/held/picture.png", png.str(), "image/png");
    plug.holdUntilReleased();
    AppTest::AssetServer other(DNS::Ip("127.0.0.2"));
    other.serve("/held/picture.png", png.str(), "image/png");
    other.holdUntilReleased();
    std::string blocks;
    for (std::string const& url : {assets.url("/held/a/picture.png"), plug.url("/held/b/picture.png"),
                                   assets.url("/third.png"), other.url("/held/slow/picture.png")})
        blocks += std::string(blocks.empty() ? "" : ",") + R"({"type":"image","src":")" + url + R"("})";
    Service service;
    auto recorder = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
    Callback callback(recorder);
    auto const first = std::make_shared<Memory::Account>(uint64_t(1) << 20);
    std::optional<Operation::Fetched> fetched;
    Quillmere::JSON::Value again;
    bool ended = false;
    Operation* const operation = Operation::start(
        &service.downloader, document("", blocks), callback, limits(), [&](Operation*) { ended = true; }, first,
        [&](Callback const&, Quillmere::JSON::Value const& request, std::string const&, Operation::Fetched loads) {
            again = request;
            fetched.emplace(std::move(loads));
        });
    ASSERT_NE(operation, nullptr);
    runUntil(guard, [&] { return assets.held() == 1 && plug.held() == 1 && other.held() == 1; });
    ASSERT_EQ(assets.held() + plug.held(), 2u);
    // The process at its limit, the try past what it was admitted with.
    int64_t const past = int64_t(256) << 20;
    Memory::limit(uint64_t(Memory::total()) + (uint64_t(64) << 20));
    Memory::charge(first->tag(), past);
    EXPECT_TRUE(first->stopped());
    other.release();
    runUntil(guard, [&] { return ended; });
    Memory::charge(first->tag(), -past);
    Memory::limit(0);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(fetched && *fetched);
    EXPECT_TRUE(recorder->answers.empty());
    // A request in progress asks the same host.
    auto otherRecorder = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
    Callback otherCallback(otherRecorder);
    bool otherEnded = false;
    ASSERT_NE(Operation::start(&service.downloader, document(assets.url("/other.png")), otherCallback, limits(),
                               [&](Operation*) { otherEnded = true; }),
              nullptr);
    EXPECT_EQ(assets.requests(), 1u) << "the third waits behind the two held";
    // One place comes free: the request in progress takes it first.
    assets.release();
    runUntil(guard, [&] { return otherEnded && assets.requests() == 3; });
    ASSERT_EQ(otherRecorder->answers.size(), 1u);
    EXPECT_EQ(otherRecorder->answers[0].first, 0) << otherRecorder->answers[0].second.substr(0, 200);
    std::vector<std::string> const heads = assets.heads();
    auto const asked = [&heads](char const* path) {
        std::string const line = "GET " + std::string(path) + " ";
        return std::find_if(heads.begin(), heads.end(),
                            [&line](std::string const& head) { return head.rfind(line, 0) == 0; }) -
               heads.begin();
    };
    EXPECT_LT(asked("/other.png"), asked("/third.png")) << "the request in progress first";
    EXPECT_LT(asked("/third.png"), static_cast<ptrdiff_t>(heads.size())) << "the third comes all the same";
    plug.release();
    bool endedAgain = false;
    Operation::Fetched kept = std::move(*fetched);
    Operation* const next =
        Operation::start(&service.downloader, again, callback, limits(), [&](Operation*) { endedAgain = true; },
                         std::make_shared<Memory::Account>(), nullptr, &kept);
    if (next != nullptr) runUntil(guard, [&] { return endedAgain; });
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0].first, 0) << recorder->answers[0].second.substr(0, 200);
    EXPECT_EQ(assets.requests(), 3u) << "nothing asked twice";
    EXPECT_EQ(plug.requests(), 1u);
    EXPECT_EQ(other.requests(), 1u);
}

// What a load brings is worked on inside its request's scope: the JSON an
// import block loads counts against the request's budget of loaded values
// (one array, three objects and six strings, the member names not counted:
// ten values), so a budget of nine ends the request. Worked on outside the
// scope, it would charge nothing and the message would be built.
TEST(OperationTest, WhatALoadBringsChargesItsRequest)
{
    RabbitTest::Loop guard(true);
    AppTest::AssetServer assets;
    assets.serve("/part.json",
                 R"([{"type":"text","content":"a"},{"type":"text","content":"b"},{"type":"text","content":"c"}])",
                 "application/json");
    Service service;
    struct Case {
        uint64_t values;
        char const* problem; // null: built
    };
    Case const cases[] = {{10, nullptr}, {9, "Request budget: loaded JSON holds more than 9 values"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.values);
        auto recorder = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
        Callback callback(recorder);
        Quillmere::Toolbox::Limits within = limits();
        within.values = c.values;
        bool ended = false;
        ::testing::internal::CaptureStderr();
        Operation* const operation =
            Operation::start(&service.downloader,
                             document("", R"({"type":"import","url":")" + assets.url("/part.json") + R"("})"),
                             callback, within, [&](Operation*) { ended = true; });
        EXPECT_NE(operation, nullptr);
        runUntil(guard, [&] { return ended; });
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        ASSERT_EQ(recorder->answers.size(), 1u);
        auto const& [code, body] = recorder->answers[0];
        EXPECT_EQ(code, c.problem != nullptr ? 500 : 0) << body.substr(0, 200);
        // The problem is shorter than what is shown of the body.
        // The note of a failure is its problem (no load failed).
        EXPECT_EQ(recorder->notes.at(0), c.problem != nullptr ? c.problem : "");
        if (c.problem != nullptr) {
            EXPECT_EQ(body.substr(0, 200), c.problem);
        }
    }
}

// The answer's size is one bound of the request's budget, checked while the
// message is written and on the whole answer: within it a request is
// answered; a message larger than the bound is refused as it is written; an
// answer whose message fits but whose JSON text does not (a line break of
// the message takes four bytes there) is refused once it is whole. Each
// refusal is code 500 with the budget's text, naming a size beyond the
// bound.
TEST(OperationTest, TheAnswerIsBoundedByTheBudget)
{
    Service service;
    // Answers `request` with the answer limit `bytes`: the code and body.
    auto const answer = [&](uint64_t bytes) {
        auto recorder = std::make_shared<Recorder>(steady_clock::now(), std::make_shared<std::atomic<bool>>(false));
        Callback callback(recorder);
        Quillmere::Toolbox::Limits within = limits();
        within.answer = bytes;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Operation::start(&service.downloader, document(), callback, within), nullptr);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(recorder->answers.size(), 1u);
        return recorder->answers.empty() ? std::make_pair(-1, std::string()) : recorder->answers[0];
    };
    auto const whole = answer(uint64_t(10) << 20);
    ASSERT_EQ(whole.first, 0) << whole.second.substr(0, 200);
    Quillmere::JSON::Value const json = Quillmere::JSON::Parsed(whole.second);
    size_t const message = json["mime"].size();
    size_t const text = whole.second.size();
    ASSERT_GT(message, 500u);
    ASSERT_GT(text, message + 50);

    struct Case {
        char const* name;
        uint64_t limit;
        bool answered;
    };
    Case const cases[] = {
        {"roomy", text + 1000, true},
        {"the message fits, the answer does not", message + (text - message) / 2, false},
        {"the message does not fit", message / 2, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const [code, body] = answer(c.limit);
        if (c.answered) {
            EXPECT_EQ(code, 0) << body.substr(0, 200);
            continue;
        }
        ASSERT_EQ(code, 500) << body.substr(0, 200);
        std::string const suffix = " bytes, more than " + std::to_string(c.limit);
        ASSERT_THAT(body, ::testing::MatchesRegex("Answer too large: [0-9]+" + suffix));
        uint64_t const size = std::stoull(body.substr(std::string("Answer too large: ").size()));
        EXPECT_GT(size, c.limit);
    }
}

} // namespace
