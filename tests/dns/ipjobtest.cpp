// Address jobs: literals answered from the loop without traffic, and the A
// and AAAA queries of a name merged, with and without partial results.

#include "dns/ipaddresses.h"
#include "dns/ipjob.h"
#include "dns/ipsjob.h"
#include "dns/lookuplog.h"
#include "dns/resolver.h"
#include "dnslib/config.h"
#include "support/scriptedserver.h"
#include "event/loop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;
using JobTesting::Lookups;

namespace {

// Answers each question by its name and type. Whatever is not an A question is treated as AAAA,
// which holds because the jobs in these tests ask for those two types alone. A name with no rule,
// such as empty.test, gets a successful answer without records.
std::vector<Reply> script(Received const& q)
{
    // The returned vector is the list of messages to send back, so reply() makes exactly one,
    // while an empty vector leaves the question unanswered.
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0) { return std::vector<Reply>{{answer(q, records, rcode)}}; };
    bool a = q.type == ns_t_a;
    // The two TTLs differ so that the expected texts show each address with the TTL of its own
    // record.
    if (q.name == "both.test") return reply({a ? record(q.name, 1, 60, aData("192.0.2.1")) : record(q.name, 28, 70, aaaaData("2001:db8::1"))});
    if (q.name == "four.test") return reply(a ? std::vector<Bytes>{record(q.name, 1, 60, aData("192.0.2.4"))} : std::vector<Bytes>{});
    // One query succeeds and the other fails with rcode 2, so the outcome hangs on whether the
    // caller accepts partial results.
    if (q.name == "half.test") return a ? reply({record(q.name, 1, 60, aData("192.0.2.5"))}) : reply({}, 2);
    // The AAAA question gets no message at all, which drives that half of the job into its
    // time-out.
    if (q.name == "slowsix.test") return a ? reply({record(q.name, 1, 60, aData("192.0.2.6"))}) : std::vector<Reply>{};
    if (q.name == "gone.test") return reply({}, 3);
    if (q.name == "host.corp.test") return reply({a ? record(q.name, 1, 60, aData("192.0.2.8")) : record(q.name, 28, 60, aaaaData("2001:db8::8"))});
    return reply({});
}

// The addresses after ": " in sorted order: the two answers of a name may
// arrive in either order.
std::string sorted(std::string line)
{
    size_t colon = line.find(": ");
    // Only lines that report addresses are rearranged. An error text may hold the same separators,
    // and its words must stay in order.
    if (colon == std::string::npos || line.rfind("ips ", 0) != 0) return line;
    std::vector<std::string> items;
    // The extra separator ends the last item like the others: "A, B" becomes "A, B, " and the loop
    // finds both A and B without a special case.
    std::string rest = line.substr(colon + 2) + ", ";
    for (size_t at = 0, next; (next = rest.find(", ", at)) != std::string::npos; at = next + 2) items.push_back(rest.substr(at, next - at));
    std::sort(items.begin(), items.end());
    line.resize(colon + 2);
    for (size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i];
    return line;
}

// A start that succeeds must report later, from the loop, so that a caller never gets its callback
// before the call has returned.
TEST(IpJob, LiteralsAnsweredFromTheLoopWithoutQueries)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.10.1", script);
    Quillmere::Event::ThreadLoop loop;
    Resolver resolver(&loop, false);
    // The resolver points at the scripted server so that a query sent by mistake would be counted
    // there.
    resolver.config()->append(DNS::Ip("127.16.10.1"));
    struct Case {
        char const* name;
        int version;
        std::string expected;
    } const cases[] = {
        {"192.0.2.7", 0, "ips 192.0.2.7: 192.0.2.7/3600"},
        // The version asked for is not compared with the literal's.
        {"2001:db8::1", 4, "ips 2001:db8::1: 2001:db8::1/3600"},
        {"::ffff:192.0.2.9", 6, "ips ::ffff:192.0.2.9: 192.0.2.9/3600"},
    };
    // Sized once and never grown: the pending jobs hold pointers to the elements, which a
    // reallocation would leave dangling.
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(IpJob::start(&loop, cases[i].name, cases[i].version, &logs[i])) << cases[i].name;
        EXPECT_TRUE(logs[i].lines.empty()) << "reported from inside the call: " << cases[i].name;
    }
    Log none;
    // None of these is a literal: a host name, an octet above 255, a trailing space, an empty text
    // and a null pointer. The cast gives the null the type of the other items, without which the
    // list's element type could not be deduced.
    for (char const* name : {"both.test", "192.0.2.300", "192.0.2.1 ", "", static_cast<char const*>(nullptr)}) {
        EXPECT_FALSE(IpJob::start(&loop, name, 0, &none)) << (name ? name : "(null)");
    }
    loop.run();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
    EXPECT_TRUE(none.lines.empty());
    // Read after the loop has ended, so it covers both the accepted literals and the refused
    // names.
    EXPECT_EQ(server.count(), 0u);
}

TEST(IpsJob, VersionDecidesTheQueries)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.11.1", script);
    struct Case {
        int version;
        std::vector<uint16_t> types;
        std::string expected;
    } const cases[] = {
        {4, {1}, "ips both.test: 192.0.2.1/60"},
        {6, {28}, "ips both.test: 2001:db8::1/70"},
        {0, {1, 28}, "ips both.test: 192.0.2.1/60, 2001:db8::1/70"},
    };
    // The server outlives the cases and keeps every question, so this marks where the current case
    // begins. The first case leaves it at 1, the second reads from index 1 and leaves it at 2, and
    // the third reads the two questions from index 2 on.
    size_t seen = 0;
    for (auto const& c : cases) {
        Lookups lookups("127.16.11.1");
        Log log;
        ASSERT_TRUE(IpsJob::start(*lookups.context, "both.test", c.version, lookups.context->bits(), false, &log));
        EXPECT_TRUE(log.lines.empty());
        lookups.run();
        ASSERT_EQ(log.lines.size(), 1u) << c.version;
        EXPECT_EQ(sorted(log.lines[0]), c.expected);
        auto received = server.received();
        std::vector<uint16_t> types;
        for (size_t i = seen; i < received.size(); ++i) types.push_back(received[i].type);
        seen = received.size();
        // Types are compared in order of arrival, so with version 0 the A question has to come
        // before the AAAA one.
        EXPECT_EQ(types, c.types) << "version " << c.version;
    }
}

// Each case asks for both families. Addresses from one query outweigh an empty answer to the
// other, but not a failure, unless partial results are accepted. When neither query yields an
// address, the flag changes nothing.
TEST(IpsJob, TwoOutcomesCombine)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.12.1", script);
    Lookups lookups("127.16.12.1");
    struct Case {
        char const* name;
        bool partial;
        std::string expected;
    } const cases[] = {
        {"four.test", false, "ips four.test: 192.0.2.4/60"},
        {"empty.test", false, "error empty.test: exception nodata no matching ip addresses"},
        {"half.test", false, "error half.test: rcode unresponsive rcode 2 (SERVFAIL): Server Failure"},
        {"half.test", true, "ips half.test: 192.0.2.5/60"},
        {"gone.test", false, "error gone.test: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"gone.test", true, "error gone.test: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        // A time-out ends the job even though the other query answered.
        {"slowsix.test", false, "error slowsix.test: timeout timeout DNS request timeout"},
        {"slowsix.test", true, "error slowsix.test: timeout timeout DNS request timeout"},
    };
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(IpsJob::start(*lookups.context, cases[i].name, 0, lookups.context->bits(), cases[i].partial, &logs[i]));
    }
    lookups.run();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected}) << cases[i].name << " partial " << cases[i].partial;
    }
}

TEST(IpsJob, ReportsTheExtendedNameAndRefusesBadNames)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.13.1", script);
    Lookups lookups("127.16.13.1", "search corp.test\n");
    Log log;
    // "host" has no dot, so the search domain is added and the handler hears host.corp.test, not
    // the name passed in.
    ASSERT_TRUE(IpsJob::start(*lookups.context, "host", 0, lookups.context->bits(), false, &log));
    std::string label(64, 'x');
    // The label is one character longer than the 63 that DNS allows. The same log is passed, so
    // the single line expected below also shows that the refused start reported nothing.
    EXPECT_FALSE(IpsJob::start(*lookups.context, (label + ".test").c_str(), 0, lookups.context->bits(), false, &log));
    lookups.run();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(sorted(log.lines[0]), "ips host.corp.test: 192.0.2.8/60, 2001:db8::8/60");
}

} // namespace
