// A resolver that goes while its typed lookups are in flight: every job, MX
// address lookup and SPF check it started is freed without any report (the
// leak checker watches), reports already scheduled for an idle turn still
// come, and a handler may destroy the resolver from its own callback.

#include "dns/arecord.h"
#include "dns/ipaddress.h"
#include "dns/lookuplog.h"
#include "dns/resolver.h"
#include "event/loop.h"
#include "support/scriptedserver.h"
#include "toolbox/sanitizer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if GLIMMERANT_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;

namespace {

// Names with "silent" in them and reverse names never get an answer; the
// SPF records make each check wait in another place: an mx mechanism's
// exchangers, an include's record, an a mechanism's query, the client's
// validated domains.
std::vector<Reply> script(Received const& q)
{
    std::string const& n = q.name;
    if (n.find("silent") != std::string::npos || n.find("in-addr.arpa") != std::string::npos) return {};
    auto reply = [&](std::vector<Bytes> const& records) { return std::vector<Reply>{{answer(q, records)}}; };
    auto txt = [&](char const* text) {
        return reply(q.type == ns_t_txt ? std::vector<Bytes>{record(n, ns_t_txt, 60, txtData({text}))} : std::vector<Bytes>{});
    };
    if (n == "m.test" || n == "mx.spf") {
        if (q.type == ns_t_mx) {
            return reply({record(n, ns_t_mx, 60, mxData(10, "a.silent")), record(n, ns_t_mx, 60, mxData(20, "b.silent"))});
        }
        return txt("v=spf1 mx -all");
    }
    if (n == "inc.spf") return txt("v=spf1 include:x.silent -all");
    if (n == "a.spf") return txt("v=spf1 a:y.silent -all");
    if (n == "ptr.spf") return txt("v=spf1 ptr -all");
    if (n == "fast.spf") return txt("v=spf1 -all");
    if (n == "fast.test") return reply({record(n, ns_t_a, 60, aData("192.0.2.1"))});
    return reply({});
}

// Starts one lookup of every kind that waits on the silent names; returns
// how many queries they send before they all wait.
size_t startWaiting(Resolver& resolver, Log* log)
{
    DNS::Ip const client("192.0.2.1");
    DNS::Bits const bits = resolver.bits();
    resolver.arecords("q.silent", bits, log);                           // 1
    resolver.ips("q.silent", 0, bits, log);                             // 2
    resolver.mxips("m.test", bits, log);                                // 1 + A and AAAA of 2 exchangers
    resolver.mxips("q.silent", bits, log);                              // 1
    resolver.dkimrecords("d.test", "silent", bits, log);                // 1
    resolver.dmarcrecords("silent.test", bits, log);                    // 1
    resolver.tlsarecords("silent.test", 25, "tcp", bits, log);          // 1
    resolver.hostname(IpAddress(DNS::Ip("192.0.2.2")), bits, log);      // 1
    resolver.spfcheck("checker", client, "h", "x@mx.spf", log);         // TXT, MX, A of 2 exchangers
    resolver.spfcheck("checker", client, "h", "x@inc.spf", log);        // TXT, TXT of the include
    resolver.spfcheck("checker", client, "h", "x@a.spf", log);          // TXT, A
    resolver.spfcheck("checker", client, "h", "x@ptr.spf", log);        // TXT, PTR of the client
    resolver.spfcheck("checker", client, "h", "x@top.silent", log);     // TXT
    resolver.spfstatus("checker", IpAddress(client), "h", "x@mx.spf", log); // TXT, MX, A of 2
    return 1 + 2 + 5 + 1 + 1 + 1 + 1 + 1 + 4 + 2 + 2 + 2 + 1 + 4;
}

// Runs the loop until the server has seen `count` queries (or 10 s).
void settle(Quillmere::Event::Loop& loop, ScriptedServer const& server, size_t count)
{
    double deadline = now() + 10.0;
    while (server.count() < count && now() < deadline) {
        ev_run(loop.loop(), EVRUN_NOWAIT);
        usleep(1000);
    }
    ASSERT_GE(server.count(), count);
}

TEST(ResolverGoneFirst, LookupsInFlightAreFreedWithoutReports)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.17.6.1", script);
    Quillmere::Event::ThreadLoop loop;
    Log waiting, scheduled;
    {
        Resolver resolver(&loop, false);
        resolver.config()->append(DNS::Ip("127.17.6.1"));
        size_t count = startWaiting(resolver, &waiting);
        // Reports that wait only for an idle turn.
        resolver.ips("192.0.2.7", 0, resolver.bits(), &scheduled);
        resolver.spfstatus("checker", IpAddress(DNS::Ip("192.0.2.1")), "h", "nobody", &scheduled);
        resolver.arecords(std::string(64, 'x').c_str(), resolver.bits(), &scheduled);
        settle(loop, server, count);
    }
    loop.run(); // nothing of the resolver is left to wait for
    EXPECT_TRUE(waiting.lines.empty()) << waiting.lines[0];
    std::sort(scheduled.lines.begin(), scheduled.lines.end());
    EXPECT_EQ(scheduled.lines, (std::vector<std::string>{"error " + std::string(64, 'x') + ": exception unknown invalid domain name",
                                                         "ips 192.0.2.7: 192.0.2.7/3600", "status none helo=h sender=nobody explanation="}));
#if GLIMMERANT_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the abandoned lookups leaked";
#endif
}

// The handler that hears the first report destroys the resolver from its
// callback, while the rest still wait; the job that is reporting must not
// be ended a second time, and nothing else is reported.
class Destroyer : public Log {
public:
    using Log::onResolved;
    void onResolved(char const* name, ARecords&& records) override
    {
        Log::onResolved(name, std::move(records));
        resolver.reset();
    }
    void onResolved(char const* domain, char const* result) override
    {
        Log::onResolved(domain, result);
        resolver.reset();
    }
    std::unique_ptr<Resolver> resolver;
};

TEST(ResolverGoneFirst, DestroyedByAHandlerInItsCallback)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.17.7.1", script);
    struct Case {
        char const* what;
        std::string report;
    } const cases[] = {
        {"records", "a fast.test: 192.0.2.1/60"},
        {"spf", "check fast.spf: fail"},
    };
    for (auto const& c : cases) {
        Quillmere::Event::ThreadLoop loop;
        Destroyer destroyer;
        destroyer.resolver = std::make_unique<Resolver>(&loop, false);
        destroyer.resolver->config()->append(DNS::Ip("127.17.7.1"));
        Log waiting;
        size_t before = server.count();
        size_t count = startWaiting(*destroyer.resolver, &waiting);
        settle(loop, server, before + count);
        if (std::string(c.what) == "records") destroyer.resolver->arecords("fast.test", destroyer.resolver->bits(), &destroyer);
        else destroyer.resolver->spfcheck("checker", DNS::Ip("192.0.2.1"), "h", "x@fast.spf", &destroyer);
        loop.run();
        EXPECT_EQ(destroyer.resolver, nullptr) << c.what;
        EXPECT_EQ(destroyer.lines, std::vector<std::string>{c.report});
        EXPECT_TRUE(waiting.lines.empty()) << c.what;
    }
#if GLIMMERANT_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the abandoned lookups leaked";
#endif
}

} // namespace
