// The jobs that report under the caller's key rather than the name they ask:
// reverse lookups (by address), DKIM keys (domain and selector), DMARC
// policies (domain) and TLSA records (host, port and protocol).

#include "dns/dkimjob.h"
#include "dns/dmarcjob.h"
#include "dns/hostname.h"
#include "dns/ipaddresses.h"
#include "dns/ipjob.h"
#include "dns/ipsjob.h"
#include "dns/mxipaddresses.h"
#include "dns/mxipsjob.h"
#include "dns/lookuplog.h"
#include "dns/ptrjob.h"
#include "dns/tlsajob.h"
#include "dnslib/ip.h"
#include "dnslib/operation.h"
#include "support/scriptedserver.h"
#include "event/failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;
using JobTesting::Lookups;

namespace {

// One script plays the name server for nearly all of these tests: it maps the name in a question
// to a canned answer, and each test serves it on a loopback address of its own. A test starts all
// its lookups first, with one log per case, and then runs the loop once, so the lookups are in
// flight together and their lines are compared afterwards. An answer without records leads to the
// nodata cases, and an empty list of replies to the time-outs. Three tests also compare the
// questions the server received, which shows that a job asked nothing beyond its own name.
std::string const v6reverse = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa";

// Names are compared whole and the type asked is ignored. A name that a new case asks but that is
// not listed here falls through to the last line and comes back as nodata, not as a time-out.
std::vector<Reply> script(Received const& q)
{
    // Wraps the records into a single reply. The number after the name in record() is the DNS
    // type: 12 is PTR, 5 CNAME, 16 TXT and 52 TLSA.
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0) { return std::vector<Reply>{{answer(q, records, rcode)}}; };
    std::string const& n = q.name;
    // Reverse names.
    if (n == "10.2.0.192.in-addr.arpa") return reply({record(n, 12, 60, wireName("host1.example")), record(n, 12, 60, wireName("host2.example"))});
    // An IPv6 reverse name lists all 32 hex digits of the address from last to first, zeros
    // included: 2001:db8::1 starts with the 1 and ends in 8.b.d.0.1.0.0.2.
    if (n == v6reverse) return reply({record(n, 12, 60, wireName("six.example"))});
    // Only an alias, as used where a reverse zone is delegated in parts, with no PTR record for
    // its target. The job has no host name to report and ends in nodata.
    if (n == "11.2.0.192.in-addr.arpa") return reply({record(n, 5, 60, wireName("11.0/25.2.0.192.in-addr.arpa"))});
    if (n == "12.2.0.192.in-addr.arpa") return reply({}, 3);
    // No reply at all, so the lookup can end only by its time-out.
    if (n == "13.2.0.192.in-addr.arpa") return {};
    // DKIM keys.
    if (n == "s1._domainkey.example.com") {
        return reply({record(n, 16, 60, txtData({"v=DKIM1; k=rsa; p=MIGfMA0"})), record(n, 16, 60, txtData({"v=spf1 -all"}))});
    }
    // There is no v= tag here, yet the text counts as a key.
    if (n == "2024.mail._domainkey.example.com") return reply({record(n, 16, 60, txtData({"k=ed25519; p=11qYAYK"}))});
    // A text record does exist, but it is not a key. The job must report nodata rather than a
    // result with an empty list.
    if (n == "spf._domainkey.example.com") return reply({record(n, 16, 60, txtData({"v=spf1 -all"}))});
    if (n == "slow._domainkey.example.com") return {};
    if (n == "gone._domainkey.example.com") return reply({}, 3);
    // DMARC policies.
    if (n == "_dmarc.example.org") return reply({}, 3);
    if (n == "_dmarc.example.net") {
        return reply({record(n, 16, 60, txtData({"v=DMARC1; p=reject; rua=mailto:d@example.net"})), record(n, 16, 60, txtData({"v=spf1"}))});
    }
    if (n == "_dmarc.reports.example") return reply({record(n, 16, 60, txtData({"v=DMARC1; rua=mailto:d@reports.example"}))});
    if (n == "_dmarc.silent.example") return {};
    // TLSA records.
    if (n == "_25._tcp.mx.example") return reply({record(n, 52, 60, Bytes{3, 1, 1, 0xab, 0xcd}), record(n, 52, 60, Bytes{2, 0, 0})});
    if (n == "_443._tcp.short.example") return reply({record(n, 52, 60, Bytes{3, 1})});
    if (n == "_465._udp.gone.example") return reply({}, 3);
    if (n == "_25._tcp.slow.example") return {};
    // Rcode 0 without records: the name is not denied, there is just nothing of the type asked.
    // _dmarc.empty.example ends up here.
    return reply({});
}

TEST(PtrJob, ReportsTheFirstHostNameUnderTheAddress)
{
    // Has to come before the server is built. The skip works by returning from the function it
    // stands in, so the macro belongs directly in the test body and not in a helper.
    REQUIRE_ROOT();
    ScriptedServer server("127.16.30.1", script);
    Lookups lookups("127.16.30.1");
    struct Case {
        char const* address;
        std::string expected;
    } const cases[] = {
        {"192.0.2.10", "ptr 192.0.2.10: host1.example"},
        {"2001:db8::1", "ptr 2001:db8::1: six.example"},
        {"192.0.2.11", "error 192.0.2.11: exception nodata No records of this type"},
        {"192.0.2.12", "error 192.0.2.12: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"192.0.2.13", "error 192.0.2.13: timeout timeout DNS request timeout"},
    };
    // Sized once and never grown: each job is given a pointer to its element, and a reallocation
    // after the first start would leave those pointers dangling.
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(PtrJob::start(*lookups.context, DNS::Ip(cases[i].address), lookups.context->bits(), &logs[i]), nullptr);
    }
    Log none;
    // A default-constructed address gives nothing to ask. The caller learns it from the null
    // result alone, as the handler gets no report, not even an error.
    EXPECT_EQ(PtrJob::start(*lookups.context, DNS::Ip(), lookups.context->bits(), &none), nullptr);
    lookups.run();
    // Comparing the whole vector with a single line also catches a job that reports twice.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
    EXPECT_TRUE(none.lines.empty());
}

// The question is the selector, "._domainkey." and the domain: s1 and example.com are asked as
// s1._domainkey.example.com. The report must give both parts back separately.
TEST(DkimJob, ReportsUnderTheCallersDomainAndSelector)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.31.1", script);
    Lookups lookups("127.16.31.1");
    struct Case {
        char const* selector;
        std::string expected;
    } const cases[] = {
        // The SPF text beside the key is left out.
        {"s1", "dkim example.com s1: k=rsa p=MIGfMA0"},
        // A selector with dots comes back whole.
        {"2024.mail", "dkim example.com 2024.mail: k=ed25519 p=11qYAYK"},
        {"spf", "error example.com spf: exception nodata No records of this type"},
        {"gone", "error example.com gone: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"slow", "error example.com slow: timeout timeout DNS request timeout"},
    };
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Both strings die at the end of each pass, while the reports come from run() below. The
        // expected lines can match only if the job keeps copies of its own.
        std::string domain = "example.com", selector = cases[i].selector; // gone before the report
        ASSERT_NE(DkimJob::start(*lookups.context, domain.c_str(), selector.c_str(), lookups.context->bits(), &logs[i]), nullptr);
    }
    lookups.run();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
    std::vector<std::string> names;
    for (auto const& received : server.received()) names.push_back(received.name + "/" + std::to_string(received.type));
    // The questions are in flight together and may arrive in any order, so they are sorted before
    // the comparison.
    std::sort(names.begin(), names.end());
    // Each name appears once. A second send for the silent name, or another attempt after
    // NXDOMAIN, would add an entry and fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"2024.mail._domainkey.example.com/16", "gone._domainkey.example.com/16",
                                               "s1._domainkey.example.com/16", "slow._domainkey.example.com/16",
                                               "spf._domainkey.example.com/16"}));
}

TEST(DmarcJob, ReportsUnderTheDomainAndAsksNothingElse)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.32.1", script);
    Lookups lookups("127.16.32.1");
    struct Case {
        char const* domain;
        // The log prints the policy as a number: p=reject in the script comes out as p=3, and
        // p=none as p=1.
        std::string expected;
    } const cases[] = {
        {"example.org", "error example.org: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"example.net", "dmarc example.net: p=3 rua=mailto:d@example.net"},
        // No valid policy but a report address: read as p=none.
        {"reports.example", "dmarc reports.example: p=1 rua=mailto:d@reports.example"},
        {"empty.example", "error empty.example: exception nodata No records of this type"},
        {"silent.example", "error silent.example: timeout timeout DNS request timeout"},
    };
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_NE(DmarcJob::start(*lookups.context, cases[i].domain, lookups.context->bits(), &logs[i]), nullptr);
    }
    lookups.run();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
    std::vector<std::string> names;
    for (auto const& received : server.received()) names.push_back(received.name + "/" + std::to_string(received.type));
    std::sort(names.begin(), names.end());
    // _dmarc.example.org is answered with NXDOMAIN, and still no question for a parent domain
    // follows. Falling back to another domain is left to the caller.
    EXPECT_EQ(names, (std::vector<std::string>{"_dmarc.empty.example/16", "_dmarc.example.net/16", "_dmarc.example.org/16",
                                               "_dmarc.reports.example/16", "_dmarc.silent.example/16"}));
}

// The caller asks for example, but the answer belongs to _dmarc.example.corp.test. The report must
// name the domain that really answered, without the _dmarc label.
TEST(DmarcJob, DomainTheSearchListExtendedComesBackExtended)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.33.1", [](Received const& q) {
        if (q.name == "_dmarc.example.corp.test") {
            return std::vector<Reply>{{answer(q, {record(q.name, 16, 60, txtData({"v=DMARC1; p=none"}))})}};
        }
        return std::vector<Reply>{{answer(q, {}, 3)}};
    });
    // This text replaces the default "domain ." line. _dmarc.example has one dot, fewer than the
    // three of ndots, so the resolver tries it with corp.test appended before trying it as it
    // stands.
    Lookups lookups("127.16.33.1", "search corp.test\noptions ndots:3\n");
    Log log;
    ASSERT_NE(DmarcJob::start(*lookups.context, "example", lookups.context->bits(), &log), nullptr);
    lookups.run();
    // The record has no rua tag, so the line ends right after "rua=".
    EXPECT_EQ(log.lines, std::vector<std::string>{"dmarc example.corp.test: p=1 rua="});
}

// The question is built from port, protocol and host: 25, tcp and mx.example are asked as
// _25._tcp.mx.example. The report gives the three parts back as the caller passed them.
TEST(TlsaJob, ReportsUnderHostPortAndProtocol)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.34.1", script);
    Lookups lookups("127.16.34.1");
    struct Case {
        char const* host;
        uint16_t port;
        char const* protocol;
        // The second mx.example record is exactly 3 bytes long, the shortest that is kept. Its
        // data is empty, hence the space at the end of "2 0 0 ".
        std::string expected;
    } const cases[] = {
        {"mx.example", 25, "tcp", "tlsa mx.example 25 tcp: 3 1 1 abcd, 2 0 0 "},
        // Fewer than 3 bytes of data: left out, and nothing is left.
        {"short.example", 443, "tcp", "error short.example 443 tcp: exception nodata No records of this type"},
        {"gone.example", 465, "udp", "error gone.example 465 udp: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"slow.example", 25, "tcp", "error slow.example 25 tcp: timeout timeout DNS request timeout"},
    };
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string host = cases[i].host, protocol = cases[i].protocol; // gone before the report
        ASSERT_NE(TlsaJob::start(*lookups.context, host.c_str(), cases[i].port, protocol.c_str(), lookups.context->bits(), &logs[i]),
                  nullptr);
    }
    lookups.run();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
    std::vector<std::string> names;
    for (auto const& received : server.received()) names.push_back(received.name + "/" + std::to_string(received.type));
    std::sort(names.begin(), names.end());
    // The order is that of the bytes, not of the port numbers; a new case must be placed
    // accordingly.
    EXPECT_EQ(names, (std::vector<std::string>{"_25._tcp.mx.example/52", "_25._tcp.slow.example/52", "_443._tcp.short.example/52",
                                               "_465._udp.gone.example/52"}));
}

// Every job reports once to a handler whose callbacks all throw, and each
// throw reaches the failure hook; a cancelled lookup reports nothing. The
// leak checker sees any job left behind.
TEST(LookupJobs, ThrowingHandlersAndCancelledLookups)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.35.1", script);
    Lookups lookups("127.16.35.1");
    // Writes the line first and throws afterwards, so the log still shows how often a job
    // reported. Only the general onError overloads are overridden: the rcode and timeout ones of
    // Log end up in them through the base handler, so those failures throw as well.
    struct Thrower : Log {
        using Log::onError;
        using Log::onResolved;
        void onResolved(char const* name, IpAddresses&& addresses) override { Log::onResolved(name, std::move(addresses)), fail(); }
        void onResolved(IpAddress const& address, Hostname&& hostname) override { Log::onResolved(address, std::move(hostname)), fail(); }
        void onResolved(char const* name, MxIpAddresses&& addresses) override { Log::onResolved(name, std::move(addresses)), fail(); }
        void onResolved(char const* host, uint16_t port, char const* protocol, TlsaRecords&& records) override
        {
            Log::onResolved(host, port, protocol, std::move(records)), fail();
        }
        void onResolved(char const* domain, char const* selector, DkimRecords&& records) override
        {
            Log::onResolved(domain, selector, std::move(records)), fail();
        }
        void onResolved(char const* name, DmarcRecords&& records) override { Log::onResolved(name, std::move(records)), fail(); }
        void onError(char const* name, Exception const& exception) override { Log::onError(name, exception), fail(); }
        void onError(char const* domain, char const* selector, Exception const& exception) override
        {
            Log::onError(domain, selector, exception), fail();
        }
        void onError(IpAddress const& address, Exception const& exception) override { Log::onError(address, exception), fail(); }
        void onError(char const* host, uint16_t port, char const* protocol, Exception const& exception) override
        {
            Log::onError(host, port, protocol, exception), fail();
        }
        [[noreturn]] static void fail() { throw Exception("handler failed", Error::unknown); }
    };
    // Counted by the hook through a reference, so the hook must not outlive this test.
    size_t failures = 0;
    auto previous = Quillmere::Event::setFailureHook([&](char const*) { ++failures; });
    DNS::Context& context = *lookups.context;
    // One element for each start below, addressed by index. A further job needs a larger size, and
    // an element left without a job fails the check for one line.
    std::vector<Thrower> throwers(12);
    // Up to index 7 the jobs come in pairs, the first with a result and the second with an error,
    // so that both kinds of callback throw.
    PtrJob::start(context, DNS::Ip("192.0.2.10"), context.bits(), &throwers[0]);
    PtrJob::start(context, DNS::Ip("192.0.2.12"), context.bits(), &throwers[1]);
    DkimJob::start(context, "example.com", "s1", context.bits(), &throwers[2]);
    DkimJob::start(context, "example.com", "gone", context.bits(), &throwers[3]);
    DmarcJob::start(context, "example.net", context.bits(), &throwers[4]);
    DmarcJob::start(context, "empty.example", context.bits(), &throwers[5]);
    TlsaJob::start(context, "mx.example", 25, "tcp", context.bits(), &throwers[6]);
    TlsaJob::start(context, "short.example", 443, "tcp", context.bits(), &throwers[7]);
    // This one is started on the loop itself, not on the resolver context, and is given an address
    // literal.
    IpJob::start(&lookups.loop, "192.0.2.1", 0, &throwers[8]);
    IpsJob::start(context, "10.2.0.192.in-addr.arpa", 0, context.bits(), false, &throwers[9]);
    // The script does not list the bare name example.net, so it gets the answer without records;
    // the name in the next start gets rcode 3.
    MxIpsJob::start(context, "example.net", context.bits(), &throwers[10]);
    MxIpsJob::start(context, "12.2.0.192.in-addr.arpa", context.bits(), &throwers[11]);
    Log cancelled;
    // The braced list is evaluated in full before the first pass, so all four lookups are pending
    // when the first is cancelled. They repeat questions that bring results above, so a silent log
    // is due to the cancelling.
    for (DNS::Operation* operation : {PtrJob::start(context, DNS::Ip("192.0.2.10"), context.bits(), &cancelled),
                                      DkimJob::start(context, "example.com", "s1", context.bits(), &cancelled),
                                      DmarcJob::start(context, "example.net", context.bits(), &cancelled),
                                      TlsaJob::start(context, "mx.example", 25, "tcp", context.bits(), &cancelled)}) {
        ASSERT_NE(operation, nullptr);
        operation->cancel();
    }
    lookups.run();
    // Put back before the counter it refers to goes out of scope.
    Quillmere::Event::setFailureHook(previous);
    // Exactly one line: a job that answered the throw from onResolved with a call to onError would
    // leave two. The first line is printed on a mismatch to tell which job it was.
    for (auto const& thrower : throwers) EXPECT_EQ(thrower.lines.size(), 1u) << (thrower.lines.empty() ? "" : thrower.lines[0]);
    // Twelve throws must make twelve hook calls, so none is swallowed and none is passed on twice.
    EXPECT_EQ(failures, throwers.size());
    EXPECT_TRUE(cancelled.lines.empty());
}

} // namespace
