// The RPC server and its reply callback against the local broker: routes,
// correlation ids, the error-code header, acknowledgement only after the
// broker confirmed the answer, one requeue of a request whose answer was
// lost, refused routes.

#include "brokerfixture.h"

#include "rabbit/rpcserver.h"

#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/message.h"
#include "amqp/stringfield.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <new>
#include <string>
#include <sys/socket.h>
#include <vector>

using Quillmere::Rabbit::Endpoint;
using Quillmere::Rabbit::Rpc::Callback;
using Quillmere::Rabbit::Rpc::ERRORCODEHEADER;
using Quillmere::Rabbit::Rpc::Server;
using namespace RabbitTest;

namespace {

class Handler : public Server::Handler {
public:
    void onStarted(Server* server, std::string_view const&) override
    {
        if (started) started(server);
    }
    void onCalled(Server* server, AMQP::Message const& request, Callback& callback) override
    {
        ++calls;
        bodies.emplace_back(request.body() ? request.body() : "", request.bodySize());
        if (called) called(server, request, callback);
    }
    void onStopped(Server* server) override
    {
        if (stopped) stopped(server);
    }
    void onError(Server* server, char const* message) override
    {
        errors.push_back(message);
        if (error) error(server);
    }

    std::function<void(Server*)> started;
    std::function<void(Server*, AMQP::Message const&, Callback&)> called;
    std::function<void(Server*)> stopped;
    std::function<void(Server*)> error;
    std::vector<std::string> errors;
    std::vector<std::string> bodies;
    int calls = 0;
};

// A server on a request queue of its own and a client that sends requests
// and listens on a broker-named reply queue.
class RpcServerTest : public ::testing::Test {
protected:
    RpcServerTest() : connection(loop), client(connection.get()), requests(uniqueName("requests")) {}

    // Declares both queues, starts the server and calls `ready` once it consumes.
    void start(std::function<void()> ready, AMQP::Table requestArguments = {}, std::string const& replyExchange = "",
               std::vector<std::string> const& replyKeys = {})
    {
        handler.started = [ready](Server*) { ready(); };
        if (!handler.stopped) handler.stopped = [this](Server*) { connection.get()->close(); };
        client.declare(
            requests,
            [this, replyExchange, replyKeys] {
                client.declareReplies(
                    [this, replyExchange, replyKeys](std::string const& name) {
                        replies = name;
                        for (std::string const& key : replyKeys) {
                            client.channel.bindQueue(replyExchange, name, key, AMQP::Table());
                        }
                        client.listen(replies, [this](Reply const& reply) {
                            if (onReply) onReply(reply);
                        });
                        server = std::make_unique<Server>(connection.get(), std::string_view(requests), 10, &handler);
                        server->defaultEndpoint(defaultEndpoint);
                    });
            },
            std::move(requestArguments));
    }

    // Runs the loop with standard error captured; returns what was written.
    std::string run()
    {
        ::testing::internal::CaptureStderr();
        bool finished = loop.run();
        std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(finished) << "safety timer fired";
        EXPECT_TRUE(client.errors.empty()) << client.errors.front();
        return written;
    }

    // Stops the server; its onStopped closes the connection.
    void finish() { server->stop(); }

    std::vector<std::string> bodies() const
    {
        std::vector<std::string> result;
        for (const Reply& reply : client.replies) result.push_back(reply.body);
        return result;
    }

    Loop loop;
    Connection connection;
    Client client;
    Handler handler;
    std::unique_ptr<Server> server;
    std::string requests;
    std::string replies;
    Endpoint defaultEndpoint;
    std::function<void(Reply const&)> onReply;
};

int countLines(std::string const& text, std::string const& pattern)
{
    std::regex expression(pattern);
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (std::regex_search(text.substr(start, end - start), expression)) ++count;
        start = end + 1;
    }
    return count;
}

const char* const stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// Each kind of answer: what the caller receives, and that the request is
// acked only once the broker has confirmed the answer.
TEST_F(RpcServerTest, AnswersCarryCorrelationIdAndErrorCode)
{
    struct Case {
        std::string name;
        std::optional<std::string> correlationID;
        std::function<bool(Callback&)> answer;
        std::string body;
        std::optional<char> codeType;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"success", "c-1", [](Callback& c) { return c.success(AMQP::Envelope("result", 6)); }, "result", {}, 0},
        {"fail 500", "c-2", [](Callback& c) { return c.fail(500, "broken"); }, "broken", 'I', 500},
        {"fail 0 is a success", "c-3", [](Callback& c) { return c.fail(0, "zero"); }, "zero", {}, 0},
        {"negative code", "c-4", [](Callback& c) { return c.fail(-2147483647 - 1, "min"); }, "min", 'I',
         -2147483647 - 1},
        {"answer's own header and id are replaced", "c-5",
         [](Callback& c) {
             AMQP::Envelope envelope("own", 3);
             AMQP::Table headers;
             headers.set(ERRORCODEHEADER, AMQP::ShortString("text"));
             envelope.setHeaders(headers);
             envelope.setCorrelationID("wrong");
             return c.fail(404, envelope);
         },
         "own", 'I', 404},
        {"request without correlation id", std::nullopt,
         [](Callback& c) { return c.success(AMQP::Envelope("none", 4)); }, "none", {}, 0},
    };
    std::vector<std::string> problems;
    handler.called = [&](Server* s, AMQP::Message const& request, Callback& callback) {
        const Case& c = cases[std::stoul(std::string(request.body(), request.bodySize()))];
        unsigned long acked = s->consumer().acked(), active = s->consumer().active();
        EXPECT_TRUE(c.answer(callback)) << c.name;
        // Not before the broker's confirm.
        EXPECT_EQ(s->consumer().acked(), acked) << c.name;
        EXPECT_EQ(s->consumer().active(), active) << c.name;
    };
    onReply = [&](Reply const&) {
        if (client.replies.size() == cases.size()) finish();
    };
    start([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            client.request(requests, std::to_string(i), replies, cases[i].correlationID);
        }
    });

    std::string written = run();
    EXPECT_EQ(written, "");
    ASSERT_EQ(client.replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Reply& reply = client.replies[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.correlationID, c.correlationID);
        EXPECT_EQ(reply.codeType, c.codeType);
        if (c.codeType) {
            EXPECT_EQ(reply.code, c.code);
        }
    }
    EXPECT_EQ(server->consumer().acked(), cases.size());
    EXPECT_EQ(server->consumer().rejected(), 0u);
}

// The first answer counts; the callback's later answers publish nothing.
TEST_F(RpcServerTest, OnlyTheFirstAnswerIsPublished)
{
    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string body(request.body(), request.bodySize());
        if (body != "twice") {
            EXPECT_TRUE(callback.success(AMQP::Envelope(body)));
            return;
        }
        EXPECT_TRUE(callback.success(AMQP::Envelope("first", 5)));
        EXPECT_FALSE(callback.success(AMQP::Envelope("second", 6)));
        EXPECT_FALSE(callback.fail(500, "third"));
    };
    onReply = [&](Reply const& reply) {
        // A duplicate would arrive before the answer to the next request.
        if (reply.body == "first") client.request(requests, "next", replies, "n");
        else finish();
    };
    start([&] { client.request(requests, "twice", replies, "t"); });

    run();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"first", "next"}));
    EXPECT_EQ(server->consumer().acked(), 2u);
}

// A handler may keep a copy and answer later; one that neither answers nor
// keeps the callback gets an empty answer published for it.
TEST_F(RpcServerTest, LaterAndImplicitAnswers)
{
    handler.called = [&](Server* s, AMQP::Message const& request, Callback& callback) {
        if (request.correlationID() == "ignored") return;
        Callback copy = callback;
        loop.later([copy, s]() mutable {
            unsigned long active = s->consumer().active();
            EXPECT_TRUE(copy.success(AMQP::Envelope("later", 5)));
            EXPECT_EQ(s->consumer().active(), active);
        });
    };
    onReply = [&](Reply const&) {
        if (client.replies.size() == 2) finish();
    };
    start([&] {
        client.request(requests, "x", replies, "ignored");
        client.request(requests, "y", replies, "kept");
    });

    run();
    ASSERT_EQ(client.replies.size(), 2u);
    EXPECT_EQ(client.replies[0].correlationID, "ignored");
    EXPECT_EQ(client.replies[0].body, "");
    EXPECT_EQ(client.replies[0].codeType, std::nullopt);
    EXPECT_EQ(client.replies[1].correlationID, "kept");
    EXPECT_EQ(client.replies[1].body, "later");
    EXPECT_EQ(server->consumer().acked(), 2u);
}

// Requests without a place to answer are acked at once; an empty reply-to
// wins over the default endpoint; without reply-to the default is used.
TEST_F(RpcServerTest, RoutesWithoutReplyQueue)
{
    handler.called = [&](Server* s, AMQP::Message const& request, Callback& callback) {
        std::string body(request.body(), request.bodySize());
        unsigned long acked = s->consumer().acked();
        EXPECT_TRUE(callback.success(AMQP::Envelope("answer to " + body)));
        if (body == "empty reply-to") {
            EXPECT_EQ(s->consumer().acked(), acked + 1);
            s->defaultEndpoint(Endpoint());
        } else if (body == "no route at all") {
            EXPECT_EQ(s->consumer().acked(), acked + 1);
            s->defaultEndpoint(Endpoint(replies));
        } else {
            EXPECT_EQ(s->consumer().acked(), acked);
        }
    };
    onReply = [&](Reply const&) { finish(); };
    start([&] {
        server->defaultEndpoint(Endpoint(replies));
        client.request(requests, "empty reply-to", "", "a");
        client.request(requests, "no route at all", std::nullopt, "b");
        client.request(requests, "default route", std::nullopt, "c");
    });

    run();
    EXPECT_EQ(bodies(), std::vector<std::string>{"answer to default route"});
    EXPECT_EQ(client.replies[0].correlationID, "c");
    EXPECT_EQ(server->consumer().acked(), 3u);
}

// Which reply routes a server publishes to, by its default endpoint.
TEST(RpcServerRoutesTest, OnlyTheConfiguredExchangeMayBeNamed)
{
    struct Case {
        std::string defaultEndpoint;
        std::string route;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"amq.direct:out", "reply-queue", true},
        {"amq.direct:out", ":reply-queue", true},
        {"amq.direct:out", "amq.direct:other-key", true},
        {"amq.direct:out", "amq.direct:", true},
        {"amq.direct:out", "amq.topic:out", false},
        {"amq.direct:out", "amq.direct.x:out", false},
        {"amq.direct:out", "AMQ.DIRECT:out", false},
        {"amq.direct:out", "amq.direc:out", false},
        {"replies", "amq.direct:out", false},
        {"", "amq.direct:out", false},
        {"", "reply-queue", true},
        {":replies", "amq.direct:out", false},
    };
    Loop loop;
    Connection connection(loop);
    Handler handler;
    Server server(connection.get(), std::string_view("never-consumed"), &handler);
    for (const Case& c : cases) {
        server.defaultEndpoint(Endpoint(c.defaultEndpoint));
        EXPECT_EQ(server.allows(c.route), c.allowed) << c.defaultEndpoint << " / " << c.route;
    }
}

// Routes naming an exchange: the configured one is used, any other is
// refused, and the request is dead-lettered with one line saying why.
TEST_F(RpcServerTest, RefusedRoutesAreDeadLettered)
{
    std::string outKey = uniqueName("out"), otherKey = uniqueName("other");
    std::string deadLetters = uniqueName("dead");
    AMQP::Table arguments;
    arguments["x-dead-letter-exchange"] = AMQP::LongString("");
    arguments["x-dead-letter-routing-key"] = AMQP::LongString(deadLetters);
    defaultEndpoint = Endpoint("amq.direct:" + outKey);
    int deadLettered = -1;

    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        callback.success(AMQP::Envelope(std::string_view(request.body(), request.bodySize())));
    };
    onReply = [&](Reply const&) {
        if (client.replies.size() < 3) return;
        client.count(deadLetters, [&](uint32_t count) {
            deadLettered = static_cast<int>(count);
            finish();
        });
    };
    client.declare(deadLetters, [] {});
    start(
        [&] {
            client.request(requests, "allowed exchange", "amq.direct:" + otherKey, "1");
            client.request(requests, "other exchange", "amq.topic:" + otherKey, "2");
            client.request(requests, "forged line", "evil\n[2020-01-01 00:00:00] forged:key", "3");
            client.request(requests, "default route", std::nullopt, "4");
            client.request(requests, "default exchange named", ":" + replies, "5");
        },
        arguments, "amq.direct", {outKey, otherKey});

    std::string written = run();
    EXPECT_EQ(handler.bodies,
              (std::vector<std::string>{"allowed exchange", "default route", "default exchange named"}));
    ASSERT_EQ(client.replies.size(), 3u);
    EXPECT_EQ(client.replies[0].routingKey, otherKey);
    EXPECT_EQ(client.replies[1].routingKey, outKey);
    EXPECT_EQ(client.replies[2].routingKey, replies);
    EXPECT_EQ(deadLettered, 2);
    EXPECT_EQ(server->consumer().rejected(), 2u);
    EXPECT_EQ(server->consumer().acked(), 3u);
    EXPECT_EQ(countLines(written, std::string("^\\[") + stamp + "\\] request rejected: .*amq\\.topic:" + otherKey),
              1);
    // The newline of the hostile route does not start a line of its own.
    EXPECT_EQ(countLines(written, std::string("^\\[") + stamp + "\\] request rejected: .*evil\\?\\[2020"), 1);
    EXPECT_EQ(countLines(written, "."), 2) << written;
}

// How an answer fails for the refused-answer cases below.
enum class Refusal {
    nacked,     // published to a full reply queue: the broker nacks it
    implicit,   // no answer: the callback's own empty answer is nacked
    unsendable, // its header would not fit a frame: lost at once
};

struct RefusalCase {
    std::string name;
    Refusal refusal;
    // The request queue dead-letters what is rejected without requeue.
    bool deadLetter;
};

void PrintTo(RefusalCase const& c, std::ostream* out) { *out << c.name; }

class RefusedAnswerTest : public RpcServerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A request whose answer is refused goes back to the queue once; refused
// again on its redelivery, it is rejected for good (dead-lettered where the
// queue says so) instead of coming back without end, with one line for
// each refusal.
TEST_P(RefusedAnswerTest, RequeuedOnceThenRejectedForGood)
{
    const RefusalCase& c = GetParam();
    std::string full = uniqueName("full"), deadLetters = uniqueName("dead");
    AMQP::Table limits;
    limits["x-max-length"] = int32_t(0);
    limits["x-overflow"] = AMQP::LongString("reject-publish");
    AMQP::Table arguments;
    if (c.deadLetter) {
        arguments["x-dead-letter-exchange"] = AMQP::LongString("");
        arguments["x-dead-letter-routing-key"] = AMQP::LongString(deadLetters);
    }
    bool stopped = false, ended = false;
    int left = -1;
    std::vector<Reply> deadLettered;
    // Counted once the server has stopped and, with a dead-letter queue,
    // once the request has arrived there (or the request came back again).
    auto settle = [&] {
        if (!stopped || (c.deadLetter && deadLettered.empty() && handler.calls <= 2)) return;
        client.count(requests, [&](uint32_t count) {
            left = static_cast<int>(count);
            connection.get()->close();
        });
    };

    handler.called = [&](Server* s, AMQP::Message const&, Callback& callback) {
        if (handler.calls > 2) {
            ADD_FAILURE() << "the request came back a third time";
            s->stop();
        } else if (handler.calls == 2 && !c.deadLetter) {
            // No event tells that the request is gone: the stop waits until
            // this delivery has ended, then the queue shows where it went.
            s->stop();
        }
        switch (c.refusal) {
        case Refusal::nacked:
            EXPECT_TRUE(callback.success(AMQP::Envelope("refused", 7)));
            break;
        case Refusal::implicit:
            break;
        case Refusal::unsendable: {
            AMQP::Envelope envelope("x", 1);
            AMQP::Table headers;
            headers.set("padding", AMQP::LongString(std::string(300000, 'p')));
            envelope.setHeaders(headers);
            EXPECT_TRUE(callback.success(envelope));
            EXPECT_EQ(s->consumer().rejected(), static_cast<unsigned long>(handler.calls));
            break;
        }
        }
    };
    handler.stopped = [&](Server*) {
        stopped = true;
        settle();
    };
    client.declare(deadLetters, [&] {
        client.listen(deadLetters, [&](Reply const& reply) {
            deadLettered.push_back(reply);
            if (!ended) {
                ended = true;
                server->stop();
            }
        });
        client.declare(
            full,
            [&] {
                start(
                    [&] {
                        client.request(requests, "r", c.refusal == Refusal::unsendable ? replies : full, "c");
                    },
                    arguments);
            },
            limits);
    });

    std::string written = run();
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(server->consumer().consumed(), 2u);
    EXPECT_EQ(server->consumer().rejected(), 2u);
    EXPECT_EQ(server->consumer().acked(), 0u);
    EXPECT_EQ(left, 0);
    if (c.deadLetter) {
        ASSERT_EQ(deadLettered.size(), 1u);
        EXPECT_EQ(deadLettered[0].body, "r");
        EXPECT_EQ(deadLettered[0].correlationID, "c");
    } else {
        EXPECT_TRUE(deadLettered.empty());
    }
    // Answers that never went out reach nobody.
    size_t answers = client.replies.size() - deadLettered.size();
    EXPECT_EQ(answers, 0u);
    // Each line names the request and why its answer was lost.
    EXPECT_EQ(countLines(written, std::string("^\\[") + stamp +
                                      "\\] failed to publish result back to caller \\(request c: .+\\)$"),
              1)
        << written;
    EXPECT_EQ(countLines(written, std::string("^\\[") + stamp +
                                      "\\] failed to publish result back to caller; request rejected without requeue "
                                      "\\(request c: .+\\)$"),
              1)
        << written;
    EXPECT_EQ(countLines(written, "."), 2) << written;
}

INSTANTIATE_TEST_SUITE_P(
    RpcServerTest, RefusedAnswerTest,
    ::testing::Values(RefusalCase{"Nacked", Refusal::nacked, false},
                      RefusalCase{"NackedDeadLettered", Refusal::nacked, true},
                      RefusalCase{"ImplicitAnswerDeadLettered", Refusal::implicit, true},
                      RefusalCase{"Unsendable", Refusal::unsendable, false}),
    [](::testing::TestParamInfo<RefusalCase> const& info) { return info.param.name; });

// An answer that cannot be sent at all (its header would not fit a frame)
// is lost at once: the request is requeued before the call returns.
TEST_F(RpcServerTest, UnsendableAnswerCompletesAtOnce)
{
    handler.called = [&](Server* s, AMQP::Message const&, Callback& callback) {
        if (handler.calls == 1) {
            AMQP::Envelope envelope("x", 1);
            AMQP::Table headers;
            headers.set("padding", AMQP::LongString(std::string(300000, 'p')));
            envelope.setHeaders(headers);
            EXPECT_TRUE(callback.success(envelope));
            EXPECT_EQ(s->consumer().active(), 0u);
            EXPECT_EQ(s->consumer().rejected(), 1u);
            return;
        }
        callback.success(AMQP::Envelope("second try", 10));
    };
    onReply = [&](Reply const&) { finish(); };
    start([&] { client.request(requests, "r", replies, "c"); });

    std::string written = run();
    EXPECT_EQ(bodies(), std::vector<std::string>{"second try"});
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(server->consumer().acked(), 1u);
    EXPECT_EQ(countLines(written, "failed to publish result back to caller \\(request c: .+\\)$"), 1);
    EXPECT_TRUE(handler.errors.empty());
}

// A handler that throws: the caller gets code 500 with the text, unless an
// answer was given before the exception; each request is acked once.
TEST_F(RpcServerTest, ThrowingHandlerAnswersOnce)
{
    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string body(request.body(), request.bodySize());
        if (body == "throw") throw std::runtime_error("bad body");
        if (body == "answer then throw") {
            callback.success(AMQP::Envelope("done", 4));
            throw std::runtime_error("late");
        }
        callback.success(AMQP::Envelope("third", 5));
    };
    onReply = [&](Reply const& reply) {
        if (reply.body == "bad body") client.request(requests, "answer then throw", replies, "2");
        else if (reply.body == "done") client.request(requests, "normal", replies, "3");
        else finish();
    };
    start([&] { client.request(requests, "throw", replies, "1"); });

    std::string written = run();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"bad body", "done", "third"}));
    EXPECT_EQ(client.replies[0].codeType, 'I');
    EXPECT_EQ(client.replies[0].code, 500);
    EXPECT_EQ(client.replies[1].codeType, std::nullopt);
    EXPECT_EQ(server->consumer().acked(), 3u);
    EXPECT_EQ(countLines(written, std::string("^\\[ ") + stamp + "\\] invalid RPC call: bad body$"), 1);
    EXPECT_EQ(countLines(written, std::string("^\\[ ") + stamp + "\\] invalid RPC call: late$"), 1);
}

// A handler that runs out of memory fails its request with code 500 and
// the allocator's text, never as an empty success, and the server goes on.
TEST_F(RpcServerTest, AHandlerOutOfMemoryFailsItsRequest)
{
    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        if (std::string(request.body(), request.bodySize()) == "large") throw std::bad_alloc();
        callback.success(AMQP::Envelope("small", 5));
    };
    onReply = [&](Reply const& reply) {
        if (reply.body == "std::bad_alloc") client.request(requests, "next", replies, "2");
        else finish();
    };
    start([&] { client.request(requests, "large", replies, "1"); });

    std::string written = run();
    EXPECT_EQ(bodies(), (std::vector<std::string>{"std::bad_alloc", "small"}));
    EXPECT_EQ(client.replies[0].code, 500);
    EXPECT_EQ(server->consumer().acked(), 2u);
    EXPECT_EQ(countLines(written, std::string("^\\[") + stamp + "\\] request 1: std::bad_alloc$"), 1) << written;
}

// An answer that the broker refuses with a channel error (its exchange does
// not exist) fails only the answers' channel: the request is rejected on
// the consumer's channel, requeued once and then dropped, the server hears
// no error and goes on answering on a new channel.
TEST_F(RpcServerTest, ARefusedPublishEndsOnlyTheAnswersChannel)
{
    defaultEndpoint = Endpoint(uniqueName("missing-exchange") + ":key");
    int left = -1;
    // The next request goes once the refused one has been rejected twice:
    // an answer published before the broker's refusal arrives would be lost
    // with it.
    std::function<void()> afterLosses = [&] {
        if (server->consumer().rejected() < 2) return loop.later(afterLosses);
        client.request(requests, "next", replies, "n");
    };
    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        std::string const body(request.body(), request.bodySize());
        EXPECT_TRUE(callback.success(AMQP::Envelope(body == "r" ? "lost" : "answered")));
        if (body == "r" && handler.calls == 2) afterLosses();
    };
    onReply = [&](Reply const&) {
        client.count(requests, [&](uint32_t count) {
            left = static_cast<int>(count);
            finish();
        });
    };
    start([&] { client.request(requests, "r", std::nullopt, "c"); });

    std::string written = run();
    EXPECT_TRUE(handler.errors.empty()) << handler.errors.front();
    EXPECT_EQ(handler.bodies, (std::vector<std::string>{"r", "r", "next"}));
    EXPECT_EQ(bodies(), std::vector<std::string>{"answered"});
    EXPECT_EQ(server->consumer().rejected(), 2u);
    EXPECT_EQ(server->consumer().acked(), 1u);
    EXPECT_EQ(server->publisher().reopened(), 2u);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(countLines(written, "failed to publish result back to caller \\(request c: NOT_FOUND"), 1) << written;
    EXPECT_EQ(countLines(written, "request rejected without requeue \\(request c: NOT_FOUND"), 1) << written;
    EXPECT_EQ(countLines(written, "answer channel error: NOT_FOUND"), 2) << written;
}

// Answers given after the connection is lost: the broker takes back every
// delivery it had handed out, one it had delivered before too, so the line
// of each lost answer says only that it was lost, never that its request
// was rejected for good, and both requests wait in the queue again.
TEST_F(RpcServerTest, AnswersLostWithTheConnectionLeaveTheRequestsQueued)
{
    std::vector<Callback> kept;
    bool requeued = false;
    handler.called = [&](Server*, AMQP::Message const& request, Callback& callback) {
        // "again" goes back once and comes again, redelivered.
        if (request.correlationID() == "again" && !requeued) {
            requeued = true;
            EXPECT_TRUE(callback.requeue());
            return;
        }
        kept.push_back(callback);
        // Both in hand: the link goes.
        if (kept.size() == 2) ::shutdown(connection.get()->fileno(), SHUT_RDWR);
    };
    start([&] {
        client.request(requests, "r", replies, "first");
        client.request(requests, "r", replies, "again");
    });

    ::testing::internal::CaptureStderr();
    bool const finished = loop.run();
    for (Callback& callback : kept) callback.success(AMQP::Envelope("late", 4));
    std::string const written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << "safety timer fired";
    ASSERT_TRUE(connection.detached);
    ASSERT_EQ(kept.size(), 2u);
    for (std::string const id : {"first", "again"}) {
        EXPECT_EQ(countLines(written, std::string("^\\[") + stamp +
                                          "\\] failed to publish result back to caller \\(request " + id + ": .+\\)$"),
                  1)
            << written;
    }
    EXPECT_EQ(countLines(written, "rejected without requeue"), 0) << written;

    // The broker takes them back as it ends the connection's channels.
    Connection other(loop);
    Client counter(other.get());
    int left = -1;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::function<void()> ask = [&] {
        counter.count(requests, [&](uint32_t count) {
            left = static_cast<int>(count);
            if (left == 2 || std::chrono::steady_clock::now() > until) other.get()->close();
            else ask();
        });
    };
    ask();
    EXPECT_TRUE(loop.run());
    EXPECT_EQ(left, 2);
}

} // namespace
