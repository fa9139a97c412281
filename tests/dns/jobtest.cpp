// The handler interface's tiers and the generic record job against a
// scripted name server: what a handler hears for each outcome of a lookup,
// under which name, exactly once; cancelled and refused lookups; handlers
// that throw.

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/ipaddress.h"
#include "dns/job.h"
#include "dns/lookuplog.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/rcodeexception.h"
#include "dns/spfrecord.h"
#include "dns/timeoutexception.h"
#include "dns/txtrecord.h"
#include "dnslib/operation.h"
#include "support/scriptedserver.h"
#include "event/failure.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <stdexcept>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;
using JobTesting::Lookups;

namespace {

// The scripted zone. A name without a rule, such as empty.test, gets a successful answer without
// records.
std::vector<Reply> script(Received const& q)
{
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0, bool truncated = false) {
        return std::vector<Reply>{{answer(q, records, rcode, truncated)}};
    };
    if (q.name == "two.test") {
        return reply({record(q.name, 5, 60, wireName("target.test")), record("target.test", 1, 60, aData("192.0.2.1")),
                      record("target.test", 1, 60, aData("192.0.2.2"))});
    }
    // The alias leads to a target whose address is not in the answer, so an address lookup has
    // nothing to report although the name exists.
    if (q.name == "alias.test") return reply({record(q.name, 5, 60, wireName("target.test"))});
    if (q.name == "missing.test") return reply({}, 3);
    // No message is sent, so the lookup runs into its time-out.
    if (q.name == "silent.test") return {};
    if (q.name == "cut.test") return reply({}, 0, true); // truncated over UDP and TCP alike
    // The code is part of the name: for rcode15.test the text from the fifth character on is
    // "15.test", and stoi stops at the dot and yields 15.
    if (q.name.rfind("rcode", 0) == 0) return reply({}, std::stoi(q.name.substr(5)));
    // Sent out of order, 20, 10, 30, so that the sorted list expected below cannot come about by
    // chance.
    if (q.name == "mx.test") {
        return reply({record(q.name, 15, 60, mxData(20, "mx2.test")), record(q.name, 15, 60, mxData(10, "mx1.test")),
                      record(q.name, 15, 60, mxData(30, "mx3.test"))});
    }
    // Only the first text is an SPF record. The TXT job has to report both, the SPF job just that
    // one.
    if (q.name == "text.test") return reply({record(q.name, 16, 60, txtData({"v=spf1 -all"})), record(q.name, 16, 60, txtData({"hello"}))});
    // The root arrives as an empty name, although the caller asks for ".".
    if (q.name.empty() && q.type == ns_t_ns) return reply({record("", 2, 60, wireName("a.root.test"))});
    if (q.name == "host.corp.test") return reply({record(q.name, 1, 60, aData("192.0.2.3"))});
    return reply({});
}

TEST(RecordJob, OutcomesReachTheHandlerOnceUnderTheAskedName)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.1.1", script);
    Lookups lookups("127.16.1.1");
    // Holding the start call as a function lets one table mix jobs for different record types.
    struct Case {
        std::function<DNS::Operation*(DNS::Context&, Quillmere::Dns::Handler*)> start;
        std::string expected;
    };
    // Makes the start function of an address lookup. The name is captured as a pointer, which is
    // enough because every caller passes a string literal.
    auto a = [](char const* name) {
        return [name](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<ARecords>::start(c, name, c.bits(), h); };
    };
    // Each row gives the whole line a handler should log: the callback reached, the kind of error
    // and its text. Rcode 3 maps to nxdomain, 2 to unresponsive and 9 to nodata, while 5 and 15
    // end up as unknown. An answer that stays truncated is reported like rcode 2.
    Case const cases[] = {
        // The CNAME in front is left out; the target's records count.
        {a("two.test"), "a two.test: 192.0.2.1/60, 192.0.2.2/60"},
        {a("alias.test"), "error alias.test: exception nodata No records of this type"},
        {a("empty.test"), "error empty.test: exception nodata No records of this type"},
        {a("missing.test"), "error missing.test: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {a("cut.test"), "error cut.test: rcode unresponsive rcode 2 (SERVFAIL): Server Failure"},
        {a("rcode5.test"), "error rcode5.test: rcode unknown rcode 5 (REFUSED): Query Refused"},
        {a("rcode9.test"), "error rcode9.test: rcode nodata rcode 9 (NOTAUTH): Server Not Authoritative for zone"},
        {a("rcode15.test"), "error rcode15.test: rcode unknown Unknown error: Rcode unknown"},
        {a("silent.test"), "error silent.test: timeout timeout DNS request timeout"},
        {[](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<MxRecords>::start(c, "mx.test", c.bits(), h); },
         "mx mx.test: 10 mx1.test, 20 mx2.test, 30 mx3.test"},
        {[](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<SpfRecords>::start(c, "text.test", c.bits(), h); },
         "spf text.test: -all"},
        {[](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<TxtRecords>::start(c, "text.test", c.bits(), h); },
         "txt text.test: v=spf1 -all, hello"},
        {[](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<AaaaRecords>::start(c, "two.test", c.bits(), h); },
         "error two.test: exception nodata No records of this type"},
        // The root is reported as ".".
        {[](DNS::Context& c, Quillmere::Dns::Handler* h) { return Job<NsRecords>::start(c, ".", c.bits(), h); }, "ns .: a.root.test"},
    };
    // The jobs keep pointers to these logs, so the vector gets its final size before the first
    // start.
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(cases[i].start(*lookups.context, &logs[i]), nullptr) << cases[i].expected;
        // A caller may finish setting itself up after start returns, because nothing is reported
        // before the loop runs.
        EXPECT_TRUE(logs[i].lines.empty()) << "reported from inside start: " << cases[i].expected;
    }
    lookups.run();
    // Comparing the whole list, not just its first line, also catches a second report.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].expected});
}

TEST(RecordJob, ReportsTheNameTheSearchListMade)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.2.1", script);
    Lookups lookups("127.16.2.1", "search corp.test\n");
    Log log;
    // Without a dot the name is completed from the search list, and the completed name is the one
    // reported.
    ASSERT_NE(Job<ARecords>::start(*lookups.context, "host", lookups.context->bits(), &log), nullptr);
    lookups.run();
    EXPECT_EQ(log.lines, std::vector<std::string>{"a host.corp.test: 192.0.2.3/60"});
}

// A handler that overrides only the bottom tier sees every failure as a kind
// and a text; one that overrides nothing hears nothing (and the jobs still
// end: the leak checker would see them otherwise).
TEST(RecordJob, HandlerTiersForwardDownToTheErrorKind)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.3.1", script);
    Lookups lookups("127.16.3.1");
    // Overrides just the last step of the chain, where a failure has been reduced to a kind and a
    // text.
    struct Bottom : Quillmere::Dns::Handler {
        void onError(char const* name, Error error, char const* message) override
        {
            lines.push_back(std::string(name) + " " + JobTesting::kind(error) + " " + message);
        }
        std::vector<std::string> lines;
    } bottom;
    // Can be created without overriding anything, so each callback of the interface needs a
    // default that does nothing harmful.
    struct Nothing : Quillmere::Dns::Handler {
    } nothing;
    // One name for each way to fail: an error code, a time-out, and an answer without fitting
    // records.
    for (char const* name : {"missing.test", "silent.test", "alias.test"}) {
        Job<ARecords>::start(*lookups.context, name, lookups.context->bits(), &bottom);
        Job<ARecords>::start(*lookups.context, name, lookups.context->bits(), &nothing);
    }
    // A success too has to pass unheard through a handler that overrides nothing.
    Job<ARecords>::start(*lookups.context, "two.test", lookups.context->bits(), &nothing);
    lookups.run();
    // The lookups run side by side and the time-out takes longest, so the order of the reports is
    // not fixed.
    std::sort(bottom.lines.begin(), bottom.lines.end());
    EXPECT_EQ(bottom.lines, (std::vector<std::string>{"alias.test nodata No records of this type",
                                                     "missing.test nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain",
                                                     "silent.test timeout DNS request timeout"}));
}

// Lookups are keyed in four ways: by name, by domain and selector, by address, and by host, port
// and protocol. The exceptions are passed in directly, without a lookup, to see that each key's
// default forwards to its own bottom overload with the kind and text intact.
TEST(Handler, DefaultTiersOfEveryKey)
{
    struct Bottom : Quillmere::Dns::Handler {
        void onError(char const* name, Error error, char const* message) override { add(name, error, message); }
        void onError(char const* domain, char const* selector, Error error, char const* message) override
        {
            add(std::string(domain) + "/" + selector, error, message);
        }
        // The address is not printed; the fixed word only shows that this overload was the one
        // called.
        void onError(IpAddress const&, Error error, char const* message) override { add("address", error, message); }
        void onError(char const* host, uint16_t port, char const* protocol, Error error, char const* message) override
        {
            add(std::string(host) + ":" + std::to_string(port) + "/" + protocol, error, message);
        }
        void add(std::string const& key, Error error, char const* message)
        {
            lines.push_back(key + " " + JobTesting::kind(error) + " " + message);
        }
        std::vector<std::string> lines;
    } bottom;
    // The calls go through the base class because the overloads declared in Bottom hide the
    // inherited ones that take an exception.
    Quillmere::Dns::Handler& handler = bottom;
    IpAddress address(DNS::Ip("192.0.2.1"));
    handler.onError("n", GaiException(EAI_NONAME, nullptr));
    handler.onError("n", RcodeException(2));
    handler.onError("d", "s", TimeoutException());
    handler.onError("d", "s", GaiException(EAI_AGAIN, nullptr));
    handler.onError(address, RcodeException(3));
    handler.onError(address, Exception(Error::nodata));
    handler.onError("h", 25, "tcp", RcodeException(10));
    handler.onError("h", 25, "tcp", TimeoutException());
    // The gai_strerror texts are fetched at run time, since their wording is the platform's. The
    // other texts are spelled out.
    EXPECT_EQ(bottom.lines, (std::vector<std::string>{
                                std::string("n nxdomain ") + gai_strerror(EAI_NONAME),
                                "n unresponsive rcode 2 (SERVFAIL): Server Failure",
                                "d/s timeout DNS request timeout",
                                std::string("d/s unresponsive ") + gai_strerror(EAI_AGAIN),
                                "address nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain",
                                "address nodata No records of this type",
                                "h:25/tcp nodata rcode 10 (NOTZONE): Name not contained in zone",
                                "h:25/tcp timeout DNS request timeout",
                            }));
}

// A handler whose callbacks throw hears each lookup once; the job still ends.
TEST(RecordJob, ThrowingHandlerGetsNoSecondReport)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.4.1", script);
    Lookups lookups("127.16.4.1");
    // Logs each call before it throws, so a second report would show up as a second line. The
    // using declarations keep Log's other overloads visible beside the two overridden here.
    struct Thrower : Log {
        using Log::onError;
        using Log::onResolved;
        void onResolved(char const* name, ARecords&& records) override
        {
            Log::onResolved(name, std::move(records));
            // The first kind of exception is the one a lookup itself fails with. Thrown by a
            // handler, it must not be taken for a failed lookup and sent on to onError.
            if (dnsError) throw RcodeException(2);
            throw std::runtime_error("handler failed");
        }
        void onError(char const* name, Exception const& exception) override
        {
            Log::onError(name, exception);
            throw std::runtime_error("handler failed too");
        }
        explicit Thrower(bool dns) : dnsError(dns) {}
        bool dnsError;
    };
    std::vector<std::string> failures;
    // The hook collects what escapes from the handlers. It refers to the local vector, so the
    // previous hook has to be put back before that goes out of scope, but only after the loop has
    // run.
    auto previous = Quillmere::Event::setFailureHook([&](char const* text) { failures.push_back(text); });
    // The three cover a DNS error thrown from onResolved, another exception thrown from there, and
    // an exception thrown from onError.
    Thrower first(true), second(false), third(false);
    Job<ARecords>::start(*lookups.context, "two.test", lookups.context->bits(), &first);
    Job<ARecords>::start(*lookups.context, "two.test", lookups.context->bits(), &second);
    Job<ARecords>::start(*lookups.context, "missing.test", lookups.context->bits(), &third);
    lookups.run();
    Quillmere::Event::setFailureHook(previous);
    // Nothing is dropped without a word.
    std::sort(failures.begin(), failures.end());
    // One entry for each handler that threw, sorted because the lookups may finish in any order.
    EXPECT_EQ(failures, (std::vector<std::string>{"DNS lookup handler failed: handler failed",
                                                  "DNS lookup handler failed: handler failed too",
                                                  "DNS lookup handler failed: rcode 2 (SERVFAIL): Server Failure"}));
    // The success stays the only report: throwing from onResolved does not lead to an onError
    // call.
    EXPECT_EQ(first.lines, std::vector<std::string>{"a two.test: 192.0.2.1/60, 192.0.2.2/60"});
    EXPECT_EQ(second.lines, std::vector<std::string>{"a two.test: 192.0.2.1/60, 192.0.2.2/60"});
    EXPECT_EQ(third.lines, std::vector<std::string>{"error missing.test: rcode nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"});
}

TEST(RecordJob, CancelledOrRefusedLookupReportsNothing)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.5.1", script);
    Lookups lookups("127.16.5.1");
    Log log;
    // The operation returned is the caller's handle for cancelling, and it is used here before the
    // loop has had a chance to run.
    DNS::Operation* operation = Job<ARecords>::start(*lookups.context, "two.test", lookups.context->bits(), &log);
    ASSERT_NE(operation, nullptr);
    operation->cancel(); // the job is gone with it (the leak checker watches)
    std::string label(64, 'x'); // longer than a label may be
    EXPECT_EQ(Job<ARecords>::start(*lookups.context, (label + ".test").c_str(), lookups.context->bits(), &log), nullptr);
    // A null name is turned down with a null result, just like a malformed one.
    EXPECT_EQ(Job<ARecords>::start(*lookups.context, nullptr, lookups.context->bits(), &log), nullptr);
    lookups.run();
    // One log serves all three attempts, so a report from the cancelled lookup or from either
    // refused one would show here.
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
