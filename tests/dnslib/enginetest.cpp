/*
 * Runs DNS lookups through a real DNS::Context against scripted servers on loopback addresses and
 * checks both what the handlers are told and what the servers were asked. A test starts its
 * ScriptedServer, builds a Fixture from a configuration text, issues queries with a handler, and
 * then runs the loop, which returns once the lookups are over. Results are compared as text
 * collected by Recorder, or as failure codes collected by FailureOnly. Handlers are passed as
 * plain pointers, so they have to live until their lookups have ended. Tests that need a server
 * use addresses of their own and are skipped where port 53 cannot be bound.
 */
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/core.h"
#include "dnslib/handler.h"
#include "support/isolation.h"
#include "dnslib/libev.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "dnslib/record.h"
#include "dnslib/resolvconf.h"
#include "support/scriptedserver.h"
#include "event/loop.h"
#include "support/privileges.h"
#include "support/resolverconfig.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace Testing;

namespace {

// A resolver context on a private loop whose watchers keep it running.
struct Fixture {
    // Members are initialised in the order of their declaration: the adapter needs the loop and
    // the context needs the adapter. Destruction goes the other way round, so the context is gone
    // before the adapter and loop it uses. Reordering the fields would break both.
    explicit Fixture(std::shared_ptr<DNS::Config> const& config)
        : adapter(loop.loop(), true), context(std::make_unique<DNS::Context>(&adapter, config))
    {
    }
    // Returns when no watcher is left to keep the loop alive, so after it a test can take the
    // lookups as finished. It may be called again after new queries, as several tests do.
    void run() { loop.run(); }

    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter;
    std::unique_ptr<DNS::Context> context;
};

// Records every callback as text.
class Recorder : public DNS::Handler {
public:
    void onReceived(DNS::Operation const* operation, DNS::Response const& response) override
    {
        operations.push_back(operation);
        std::ostringstream out;
        out << "received " << response.rcode() << ' ' << response.records(ns_s_an) << (response.truncated() ? " tc" : "");
        for (int i = 0; i < response.records(ns_s_an); ++i) {
            DNS::Answer answer(response, size_t(i));
            if (answer.type() == 1 || answer.type() == 28) out << ' ' << DNS::Ip(answer);
        }
        events.push_back(out.str());
        // Taken at delivery, so that tests can compare it with the receive times noted by the
        // server.
        time = now();
    }
    void onTimeout(DNS::Operation const* operation) override
    {
        operations.push_back(operation);
        events.push_back("timeout");
        time = now();
    }
    // Leaves time as it was, since a cancel is reported from within the call to cancel() and not
    // by a timer.
    void onCancelled(DNS::Operation const* operation) override
    {
        operations.push_back(operation);
        events.push_back("cancelled");
    }
    std::vector<std::string> events;
    std::vector<DNS::Operation const*> operations;
    double time = 0;
};

// Overrides only onFailure: sees the defaults at work.
class FailureOnly : public DNS::Handler {
public:
    // Collects what the base class passes on when a handler leaves onReceived and onTimeout alone.
    // The tests below show that a time-out arrives here as code 2, and so does an answer that
    // stayed truncated.
    void onFailure(DNS::Operation const*, int rcode) override { codes.push_back(rcode); }
    std::vector<int> codes;
};

// The script answers every question with one A record, whatever type was asked. It captures the
// bare pointer, so the text has to outlive the server; the callers pass literals.
ScriptedServer::Script answering(char const* address)
{
    return [address](Received const& q) { return std::vector<Reply>{{answer(q, {record(q.name, 1, 300, aData(address))})}}; };
}

// An empty reply list sends nothing back, which leaves the lookup to its timer.
std::vector<Reply> silence(Received const&) { return {}; }

// Waits (a little) until the server has seen `count` queries, for tests whose
// loop ends before the server thread read what was sent.
void waitFor(ScriptedServer const& server, size_t count)
{
    // Polls at most 200 times with 5 ms between, about one second, and gives up quietly, so the
    // caller still has to check the count. The extra 20 ms gives a surplus query time to show up.
    for (int i = 0; i < 200 && server.count() < count; ++i) usleep(5000);
    usleep(20000);
}

TEST(Engine, AnswerDeliveredOnceAndNeverInsideQuery)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.1.1", answering("192.0.2.1"));
    Fixture fixture(configuration("nameserver 127.12.1.1\nsearch example.test\n"));
    Recorder recorder;
    // The name has two dots, which is at least the default ndots of 1, so it is asked as it stands
    // first, and the search domain is not needed once that is answered.
    DNS::Operation* operation = fixture.context->query("www.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    ASSERT_NE(operation, nullptr);
    // A callback from inside query() would reach the caller before it holds the operation pointer.
    // That pointer is compared with the reported one further down.
    EXPECT_TRUE(recorder.events.empty());
    fixture.run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"received 0 1 192.0.2.1"});
    EXPECT_EQ(recorder.operations[0], operation);
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "www.example.test");
    EXPECT_EQ(received[0].type, 1);
    EXPECT_EQ(received[0].additional, 1); // EDNS0
    EXPECT_EQ(fixture.context->core().inflight(), 0u);
}

// Two silent servers with timeout:1 attempts:2: one send each, 1 s apart,
// then the time-out 1 s after the last send, reported once.
TEST(Engine, SilentServersThenOneTimeout)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer first("127.12.2.1", silence), second("127.12.2.2", silence);
    // "domain ." empties the search list, so each lookup stands for exactly one name and the send
    // counts below come from the attempts alone.
    Fixture fixture(configuration("nameserver 127.12.2.1\nnameserver 127.12.2.2\noptions timeout:1 attempts:2\ndomain .\n"));
    Recorder recorder;
    FailureOnly failure;
    double start = now();
    ASSERT_NE(fixture.context->query("slow.example.test", ns_t_a, DNS::BIT_RD, &recorder), nullptr);
    ASSERT_NE(fixture.context->query("slow.example.test", ns_t_aaaa, DNS::BIT_RD, &failure), nullptr);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    EXPECT_EQ(failure.codes, std::vector<int>{2});
    auto a = first.received(), b = second.received();
    // The attempts are counted over all servers, not for each one. Two lookups with two attempts
    // make four sends, and each lookup goes to the first server and then to the second, so both
    // see two.
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // Lower bounds only: the schedule never sends or gives up early.
    EXPECT_GE(b[0].time - a[0].time, 0.9);
    EXPECT_GE(recorder.time - b[0].time, 0.9);
    // One second between the two sends plus one second of waiting after the last makes 2 s. The
    // 0.1 s of slack covers timer rounding and thread delays.
    EXPECT_GE(recorder.time - start, 1.9);
}

TEST(Engine, SilentServerThenAnsweringOne)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer first("127.12.3.1", silence), second("127.12.3.2", answering("192.0.2.3"));
    // The first attempt is lost on the silent server and the second is answered. The third is not
    // used, hence the count of one on each side.
    Fixture fixture(configuration("nameserver 127.12.3.1\nnameserver 127.12.3.2\noptions timeout:1 attempts:3\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("two.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 1 192.0.2.3"});
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);
}

// Every UDP send leaves from a new socket, so from a new local port.
TEST(Engine, EverySendFromItsOwnPort)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.4.1", silence);
    Fixture fixture(configuration("nameserver 127.12.4.1\noptions timeout:1 attempts:3\ndomain .\n"));
    Recorder a, b;
    fixture.context->query("one.example.test", ns_t_a, DNS::BIT_RD, &a);
    fixture.context->query("two.example.test", ns_t_a, DNS::BIT_RD, &b);
    fixture.run();
    auto received = server.received();
    // Two lookups with three attempts each, all unanswered, make six sends. The set below keeps
    // distinct senders, so a port used twice would leave fewer than six.
    ASSERT_EQ(received.size(), 6u);
    std::set<std::string> senders;
    for (auto& r : received) senders.insert(r.from);
    EXPECT_EQ(senders.size(), 6u);
}

TEST(Engine, TruncatedAnswerRepeatedOverTcp)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // The last two arguments of answer() are the response code and the truncation flag. Over UDP
    // the script sends an empty truncated reply, and over TCP the full one with two records.
    ScriptedServer server("127.12.5.1", [](Received const& q) {
        if (!q.tcp) return std::vector<Reply>{{answer(q, {}, 0, true)}};
        return std::vector<Reply>{{answer(q, {record(q.name, 1, 60, aData("192.0.2.51")), record(q.name, 1, 60, aData("192.0.2.52"))})}};
    });
    Fixture fixture(configuration("nameserver 127.12.5.1\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("big.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 2 192.0.2.51 192.0.2.52"});
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[0].tcp);
    EXPECT_TRUE(received[1].tcp);
    // The repeat over TCP carries the same identifier, as it is the same query sent another way
    // and not a new one.
    EXPECT_EQ(received[0].id, received[1].id);
}

TEST(Engine, TruncatedAnswerWhenTcpIsRefused)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // The last argument keeps the server from taking TCP connections, so the repeat fails and the
    // truncated UDP reply is all there is.
    ScriptedServer server("127.12.6.1", [](Received const& q) { return std::vector<Reply>{{answer(q, {}, 0, true)}}; }, false);
    Fixture fixture(configuration("nameserver 127.12.6.1\ndomain .\n"));
    Recorder recorder;
    FailureOnly failure;
    fixture.context->query("big.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.context->query("big.example.test", ns_t_txt, DNS::BIT_RD, &failure);
    fixture.run();
    // The handler gets the truncated reply itself, with code 0, no records and the flag set,
    // rather than a time-out. A handler with the default onReceived sees it as failure 2.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 0 tc"});
    EXPECT_EQ(failure.codes, std::vector<int>{2});
}

TEST(Engine, TcpConnectionLostRepeatedlyEndsWithTheTruncatedAnswer)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.6.2", [](Received const& q) {
        if (!q.tcp) return std::vector<Reply>{{answer(q, {}, 0, true)}};
        // The server drops the connection in place of an answer, each time it is asked over TCP.
        return std::vector<Reply>{Reply::closing()};
    });
    Fixture fixture(configuration("nameserver 127.12.6.2\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("lost.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 0 tc"});
    size_t tcp = 0;
    for (auto& r : server.received()) tcp += r.tcp;
    // The retries are bounded: after ten further connections the engine falls back on the
    // truncated reply it kept. Without a bound this test's loop would not end.
    EXPECT_EQ(tcp, 11u); // the first connection and ten more
}

// A TCP frame that announces no message breaks the connection.
TEST(Engine, EmptyTcpFrameIsALostConnection)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.6.3", [](Received const& q) {
        if (!q.tcp) return std::vector<Reply>{{answer(q, {}, 0, true)}};
        // An empty message makes a TCP frame whose length prefix is zero, with no body after it.
        return std::vector<Reply>{{Bytes{}}};
    });
    Fixture fixture(configuration("nameserver 127.12.6.3\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("empty.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 0 tc"});
}

// A datagram is read into 1200 bytes: a longer one is cut, no longer parses,
// and is dropped.
TEST(Engine, OversizedDatagramIsDropped)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.6.4", [](Received const& q) {
        std::vector<Bytes> records;
        // With the name written out in full, a record takes 18 bytes for the name and 14 for the
        // rest, 32 in all, so 60 records need 1920 bytes and exceed the 1200 that are read.
        for (int i = 0; i < 60; ++i) records.push_back(record(q.name, 1, 60, aData("192.0.2.60")));
        return std::vector<Reply>{{answer(q, records)}};
    });
    // A single attempt of one second keeps the test short: the one reply is dropped and nothing is
    // sent again.
    Fixture fixture(configuration("nameserver 127.12.6.4\noptions timeout:1 attempts:1\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("big.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
}

// Replies with a wrong identifier, from another server, from another port or
// for another question are ignored; the real answer is taken.
TEST(Engine, OnlyTheRightReplyIsTaken)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // The four false replies go out ahead of the real one, and each has its own address, .99, .98,
    // .97 and .96. If one were accepted, the recorded event would show which check had let it
    // through.
    ScriptedServer server("127.12.7.1", [](Received const& q) {
        Received wrongId = q;
        // The cast wraps 65535 round to 0, so the altered identifier differs from the real one in
        // every case.
        wrongId.id = uint16_t(q.id + 1);
        Received otherQuestion = q;
        otherQuestion.name = "other.example.test";
        // The second field of a Reply is the source address and the third the source port. The
        // content is right in both of these, so the sender alone has to rule them out.
        Reply fromElsewhere{answer(q, {record(q.name, 1, 60, aData("192.0.2.98"))}), "127.12.7.2"};
        Reply fromOtherPort{answer(q, {record(q.name, 1, 60, aData("192.0.2.97"))}), "127.12.7.1", 5353};
        return std::vector<Reply>{{answer(wrongId, {record(q.name, 1, 60, aData("192.0.2.99"))})},
                                  fromElsewhere,
                                  fromOtherPort,
                                  {answer(otherQuestion, {record(q.name, 1, 60, aData("192.0.2.96"))})},
                                  {answer(q, {record(q.name, 1, 60, aData("192.0.2.1"))})}};
    });
    Fixture fixture(configuration("nameserver 127.12.7.1\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("right.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 1 192.0.2.1"});
}

TEST(Engine, WrongRepliesAloneEndInATimeout)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.7.3", [](Received const& q) {
        Received wrongId = q;
        wrongId.id = uint16_t(q.id ^ 0x8000);
        // One reply has a flipped identifier bit and the other a foreign source address. Neither
        // may end the lookup or count as an answer, so its timer has to run out.
        return std::vector<Reply>{{answer(wrongId, {})}, {answer(q, {}), "127.12.7.4"}};
    });
    Fixture fixture(configuration("nameserver 127.12.7.3\noptions timeout:1 attempts:1\ndomain .\n"));
    Recorder recorder;
    fixture.context->query("wrong.example.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
}

// Names ending in .first.test do not exist, .second.test ones exist without
// records, "web" does not exist, "found.second.test" has an address.
std::vector<Reply> searchScript(Received const& q)
{
    if (q.name == "found.second.test" || q.name == "a.b") return {{answer(q, {record(q.name, 1, 60, aData("192.0.2.5"))})}};
    // The suffix is 12 characters long. The size check comes first because the subtraction would
    // wrap for a shorter name and substr() would throw. Requiring more than 12 also asks for
    // something in front of the suffix.
    if (q.name.size() > 12 && q.name.substr(q.name.size() - 12) == ".second.test") return {{answer(q, {})}};
    return {{answer(q, {}, 3)}};
}

TEST(Engine, SearchListAndNdots)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    // Names with fewer dots than ndots go through the search list before they are asked as they
    // stand: "a.b" has one dot, so ndots 1 asks it directly and ndots 2 tries both domains first.
    // A trailing dot rules out searching, so "web." is asked once and its code 3 is delivered.
    // "web" gets 3, an empty answer and 3 again, and reports the empty answer, since that step
    // showed that a name exists.
    struct Case {
        char const* name;
        int ndots;
        std::vector<std::string> asked;
        std::string outcome;
    } cases[] = {
        {"web", 1, {"web.first.test", "web.second.test", "web"}, "received 0 0"}, // the empty answer of a step
        {"found", 1, {"found.first.test", "found.second.test"}, "received 0 1 192.0.2.5"},
        {"a.b", 1, {"a.b"}, "received 0 1 192.0.2.5"},
        {"a.b", 2, {"a.b.first.test", "a.b.second.test", "a.b"}, "received 0 1 192.0.2.5"},
        {"web.", 1, {"web"}, "received 3 0"},
        {"nothing.x", 5, {"nothing.x.first.test", "nothing.x.second.test", "nothing.x"}, "received 0 0"},
    };
    int index = 0;
    for (auto& c : cases) {
        std::string address = "127.12.8." + std::to_string(++index);
        ScriptedServer server(address, searchScript);
        Fixture fixture(configuration("nameserver " + address + "\nsearch first.test second.test\noptions ndots:" + std::to_string(c.ndots) + "\n"));
        Recorder recorder;
        DNS::Operation* operation = fixture.context->query(c.name, ns_t_a, DNS::BIT_RD, &recorder);
        ASSERT_NE(operation, nullptr);
        fixture.run();
        EXPECT_EQ(recorder.events, std::vector<std::string>{c.outcome}) << c.name;
        ASSERT_EQ(recorder.operations.size(), 1u);
        // A search sends several queries, but the caller knows one operation, and that same
        // pointer has to come back in the single callback.
        EXPECT_EQ(recorder.operations[0], operation);
        std::vector<std::string> asked;
        for (auto& r : server.received()) asked.push_back(r.name);
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(Engine, SearchStepTimeoutEndsTheSearch)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.9.1", [](Received const& q) {
        // The first step gets "does not exist", which moves the search on. The second gets
        // silence, which ends it, so the bare name "web" is not asked.
        if (q.name == "web.first.test") return std::vector<Reply>{{answer(q, {}, 3)}};
        return std::vector<Reply>{};
    });
    Fixture fixture(configuration("nameserver 127.12.9.1\nsearch first.test second.test\noptions timeout:1 attempts:1\n"));
    Recorder recorder;
    fixture.context->query("web", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    std::vector<std::string> asked;
    for (auto& r : server.received()) asked.push_back(r.name);
    EXPECT_EQ(asked, (std::vector<std::string>{"web.first.test", "web.second.test"}));
}

TEST(Engine, HostsTableAnswersWithoutTraffic)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.10.1", [](Received const& q) {
        return std::vector<Reply>{{answer(q, {}, 3)}}; // nothing exists out there
    });
    // The second argument is the text of the hosts table used by this context.
    Fixture fixture(configuration("nameserver 127.12.10.1\ndomain .\n", "192.0.2.7 web.test\n2001:db8::8 six.test\n"));
    Recorder a, aaaa, reverse, nx;
    DNS::Operation* operation = fixture.context->query("WEB.test", ns_t_a, DNS::BIT_RD, &a);
    fixture.context->query("six.test", ns_t_aaaa, DNS::BIT_RD, &aaaa);
    fixture.context->query(DNS::Ip("192.0.2.7"), DNS::BIT_RD, &reverse);
    // An answer from the table is ready at once but still waits for the loop, as a network answer
    // would.
    EXPECT_TRUE(a.events.empty());
    fixture.run();
    EXPECT_EQ(a.events, std::vector<std::string>{"received 0 1 192.0.2.7"});
    EXPECT_EQ(a.operations[0], operation);
    EXPECT_EQ(aaaa.events, std::vector<std::string>{"received 0 1 2001:db8::8"});
    // The PTR answer counts as one record, and Recorder adds no address for that type.
    EXPECT_EQ(reverse.events, std::vector<std::string>{"received 0 1"});
    EXPECT_EQ(server.count(), 0u);

    // A name the table knows, asked for a type it cannot answer: the server's
    // "does not exist" becomes an empty answer.
    fixture.context->query("six.test", ns_t_a, DNS::BIT_RD, &nx);
    fixture.run();
    EXPECT_EQ(nx.events, std::vector<std::string>{"received 0 0"});
    EXPECT_EQ(server.count(), 1u);
}

TEST(Engine, NoNameServersTimesOutFromTheLoop)
{
    // A default Config has no name servers, so nothing is sent and the test needs no access to
    // port 53.
    Fixture fixture(std::make_shared<DNS::Config>());
    Recorder recorder;
    FailureOnly failure;
    fixture.context->query("nowhere.test", ns_t_a, DNS::BIT_RD, &recorder);
    fixture.context->query("nowhere.test", ns_t_a, DNS::BIT_RD, &failure);
    // The failure is already certain here but is still not reported inside query().
    EXPECT_TRUE(recorder.events.empty());
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    EXPECT_EQ(failure.codes, std::vector<int>{2});
}

TEST(Engine, QueriesThatCannotBeBuilt)
{
    Fixture fixture(configuration("nameserver 127.12.11.1\ndomain .\n"));
    Recorder recorder;
    std::string huge;
    // Each label has 60 characters and fits the limit of 63, but five of them with their dots make
    // 305, beyond the 255 bytes a DNS name may take. The total length is what makes this name
    // unusable.
    for (int i = 0; i < 5; ++i) huge += std::string(60, 'x') + ".";
    // Null is the whole report for a query that cannot be built. The handler hears nothing,
    // neither now nor from the loop. The next two lines cover an empty label and a null handler.
    EXPECT_EQ(fixture.context->query(huge.c_str(), ns_t_a, DNS::BIT_RD, &recorder), nullptr);
    EXPECT_EQ(fixture.context->query("bad..name", ns_t_a, DNS::BIT_RD, &recorder), nullptr);
    EXPECT_EQ(fixture.context->query("ok.test", ns_t_a, DNS::BIT_RD, nullptr), nullptr);
    fixture.run();
    EXPECT_TRUE(recorder.events.empty());
}

TEST(Engine, CancelReportsOnceAndSendsNothingMore)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.12.1", silence);
    Fixture fixture(configuration("nameserver 127.12.12.1\nsearch first.test\noptions timeout:1 attempts:3\n"));
    // With room for one lookup, one.test is sent at once, while two.test and the search for "web"
    // have to wait. The cancels below thus meet a running, a waiting and a searching operation.
    fixture.context->core().capacity(1);
    Recorder running, waiting, search;
    DNS::Operation* first = fixture.context->query("one.test", ns_t_a, DNS::BIT_RD, &running);
    DNS::Operation* second = fixture.context->query("two.test", ns_t_a, DNS::BIT_RD, &waiting);
    DNS::Operation* third = fixture.context->query("web", ns_t_a, DNS::BIT_RD, &search);
    second->cancel(); // waits for capacity: never sent
    EXPECT_EQ(waiting.events, std::vector<std::string>{"cancelled"});
    first->cancel();
    EXPECT_EQ(running.events, std::vector<std::string>{"cancelled"});
    // The operation can still be read after its cancel, before the loop runs. Its handler is
    // cleared, and that is how the second cancel finds nobody to tell.
    EXPECT_EQ(first->handler(), nullptr);
    first->cancel(); // a second cancel changes nothing
    EXPECT_EQ(running.events.size(), 1u);
    EXPECT_EQ(running.operations[0], first);
    third->cancel();
    // The cancel is reported once and with the operation the caller holds, although a search works
    // through steps of its own.
    EXPECT_EQ(search.events, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(search.operations[0], third);
    fixture.run();
    EXPECT_EQ(running.events.size(), 1u);
    EXPECT_EQ(waiting.events.size(), 1u);
    EXPECT_EQ(search.events.size(), 1u);
    // All lookups are cancelled, so run() can return before the server thread has read the one
    // datagram that was sent. Without the wait the list could still be empty.
    waitFor(server, 1);
    std::vector<std::string> asked;
    for (auto& r : server.received()) asked.push_back(r.name);
    EXPECT_EQ(asked, std::vector<std::string>{"one.test"});
    EXPECT_EQ(fixture.context->core().inflight(), 0u);
}

TEST(Engine, CapacityHoldsLookupsBack)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.13.1", [](Received const& q) {
        if (q.name == "slow.test") return std::vector<Reply>{};
        return std::vector<Reply>{{answer(q, {record(q.name, 1, 60, aData("192.0.2.13"))})}};
    });
    Fixture fixture(configuration("nameserver 127.12.13.1\ndomain .\noptions timeout:1 attempts:1\n"));
    // The two slow lookups fill both places, and fast.test stays queued until one of them times
    // out after a second. It is therefore the third query the server sees, at least 0.9 s after
    // the first.
    fixture.context->core().capacity(2);
    Recorder slow1, slow2, fast;
    fixture.context->query("slow.test", ns_t_a, DNS::BIT_RD, &slow1);
    fixture.context->query("slow.test", ns_t_aaaa, DNS::BIT_RD, &slow2);
    fixture.context->query("fast.test", ns_t_a, DNS::BIT_RD, &fast);
    // Waiting lookups are not counted as in flight, so the figure is 2 with three queries issued.
    EXPECT_EQ(fixture.context->core().inflight(), 2u);
    fixture.run();
    EXPECT_EQ(fast.events, std::vector<std::string>{"received 0 1 192.0.2.13"});
    auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].name, "fast.test");
    EXPECT_GE(received[2].time - received[0].time, 0.9); // only after a time-out made room
}

// A handler that ends the context inside its callback, and one that throws.
class Destroyer : public DNS::Handler {
public:
    // Holds a reference to the owner's pointer and not a copy of it, so resetting it in the
    // callback really ends that context.
    explicit Destroyer(std::unique_ptr<DNS::Context>& context) : _context(context) {}
    void onReceived(DNS::Operation const*, DNS::Response const& response) override
    {
        // Ends the context while the engine is still inside the call to this handler, so the
        // engine must not touch its own state when the call returns.
        _context.reset();
        rcode = response.rcode(); // the response outlives the engine's end
    }
    int rcode = -1;

private:
    std::unique_ptr<DNS::Context>& _context;
};

class Thrower : public DNS::Handler {
public:
    // Counts before it throws, so a test can tell one call from a repeat. The two callbacks throw
    // different exception types, which covers more than runtime_error.
    void onReceived(DNS::Operation const*, DNS::Response const&) override
    {
        ++calls;
        throw std::runtime_error("handler failure");
    }
    void onTimeout(DNS::Operation const*) override
    {
        ++calls;
        throw std::logic_error("handler failure");
    }
    int calls = 0;
};

TEST(Engine, HandlersMayEndTheContextOrThrow)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.14.1", answering("192.0.2.14"));
    {
        Fixture fixture(configuration("nameserver 127.12.14.1\ndomain .\n"));
        Destroyer destroyer(fixture.context);
        // Its events are not checked, because b.test may be answered before or after the context
        // ends, depending on which reply is read first.
        Recorder other;
        fixture.context->query("a.test", ns_t_a, DNS::BIT_RD, &destroyer);
        fixture.context->query("b.test", ns_t_a, DNS::BIT_RD, &other);
        fixture.run();
        EXPECT_EQ(destroyer.rcode, 0);
        EXPECT_FALSE(fixture.context);
    }
    Fixture fixture(configuration("nameserver 127.12.14.1\ndomain .\n", "192.0.2.15 local.test\n"));
    // The three throwers cover the three ways to a callback: a reply from the network, an answer
    // from the hosts table, and a time-out without name servers.
    Thrower remote, local, timeout;
    fixture.context->query("a.test", ns_t_a, DNS::BIT_RD, &remote);
    fixture.context->query("local.test", ns_t_a, DNS::BIT_RD, &local);
    auto silentConfig = std::make_shared<DNS::Config>();
    // A second context on the same adapter and loop, so a single run() drives both. It is declared
    // after the fixture and so destroyed before the adapter it points to.
    DNS::Context silent(&fixture.adapter, silentConfig);
    silent.query("x.test", ns_t_a, DNS::BIT_RD, &timeout);
    fixture.run();
    EXPECT_EQ(remote.calls, 1);
    EXPECT_EQ(local.calls, 1);
    EXPECT_EQ(timeout.calls, 1);
    // A lookup whose handler threw must still give its place back, or the capacity would shrink
    // with each exception.
    EXPECT_EQ(fixture.context->core().inflight(), 0u);
    // A further query on the same context shows that the exceptions left the engine and the loop
    // in working order.
    Recorder after;
    fixture.context->query("c.test", ns_t_a, DNS::BIT_RD, &after);
    fixture.run();
    EXPECT_EQ(after.events, std::vector<std::string>{"received 0 1 192.0.2.14"});
}

TEST(Engine, CopiesShareTheEngine)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.15.1", answering("192.0.2.15"));
    Fixture fixture(configuration("nameserver 127.12.15.1\ndomain .\n"));
    Recorder recorder;
    auto copy = std::make_unique<DNS::Context>(*fixture.context);
    EXPECT_EQ(&copy->core(), &fixture.context->core());
    // The copy has the core in common but holds a separate configuration object, so the two
    // pointers differ.
    EXPECT_NE(copy->config(), fixture.context->config());
    fixture.context->query("shared.test", ns_t_a, DNS::BIT_RD, &recorder);
    // Dropping one of two contexts must not end the running lookup, as the other still keeps the
    // core alive.
    copy.reset();
    fixture.run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"received 0 1 192.0.2.15"});

    // The last context gone: lookups end without any callback.
    Recorder never;
    // One name has a dot and the other has none, so the end of the context meets both a name asked
    // directly and one that falls under the search rules.
    fixture.context->query("shared.test", ns_t_a, DNS::BIT_RD, &never);
    fixture.context->query("searched", ns_t_a, DNS::BIT_RD, &never);
    fixture.context.reset();
    // Returns at once if the context took its watchers with it. One left behind would keep the
    // loop running or call the handler.
    fixture.run();
    EXPECT_TRUE(never.events.empty());
}

TEST(Engine, CallablesForm)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    ScriptedServer server("127.12.16.1", [](Received const& q) {
        // Type 12 is PTR, so the reverse lookup further down gets code 3 just like the missing
        // name.
        if (q.name == "missing.test" || q.type == 12) return std::vector<Reply>{{answer(q, {}, 3)}};
        return std::vector<Reply>{{answer(q, {record(q.name, 1, 60, aData("192.0.2.16"))})}};
    });
    Fixture fixture(configuration("nameserver 127.12.16.1\ndomain .\n"));
    std::vector<std::string> log;
    // Both callables write to one log, which therefore has to outlive the lookups, and the code
    // behind "failed" tells a response code from a time-out.
    auto resolved = [&](DNS::Operation const*, DNS::Response const& response) { log.push_back("resolved " + std::to_string(response.records(ns_s_an))); };
    auto failed = [&](DNS::Operation const*, int code) { log.push_back("failed " + std::to_string(code)); };
    fixture.context->query("there.test", ns_t_a, DNS::BIT_RD, resolved, failed);
    fixture.context->query("missing.test", ns_t_a, DNS::BIT_RD, resolved, failed);
    fixture.context->query(DNS::Ip("192.0.2.16"), DNS::BIT_RD, resolved, failed);
    DNS::Operation* cancelled = fixture.context->query("there.test", ns_t_aaaa, DNS::BIT_RD, resolved, failed);
    // In this form a cancel is silent: neither callable runs, so the AAAA lookup leaves no entry
    // in the log.
    cancelled->cancel();
    EXPECT_EQ(fixture.context->query("bad..name", ns_t_a, DNS::BIT_RD, resolved, failed), nullptr);
    fixture.run();
    // The replies may arrive in any order, so the log is sorted first. The missing name and the
    // reverse lookup give "failed 3" each, and there.test gives "resolved 1".
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"failed 3", "failed 3", "resolved 1"}));

    DNS::Context none(&fixture.adapter, std::make_shared<DNS::Config>());
    none.query("x.test", ns_t_a, DNS::BIT_RD, resolved, failed);
    log.clear();
    fixture.run();
    // Without name servers the time-out reaches the failure callable as code 2, the same code
    // FailureOnly sees.
    EXPECT_EQ(log, std::vector<std::string>{"failed 2"});
}

} // namespace
