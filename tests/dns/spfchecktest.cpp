// Whole SPF checks against a scripted name server: the seven results,
// every mechanism, include and redirect, the limits on DNS-querying terms,
// void lookups, exchangers and PTR names, and answers that cannot be read.
// Expected results follow RFC 7208, worked out by hand for each zone.

#include "dns/lookuplog.h"
#include "dns/spfcontext.h"
#include "dns/spflookup.h"
#include "dns/spfprocedure.h"
#include "dns/spfresult.h"
#include "dns/spfterms.h"
#include "support/scriptedserver.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Lookups;

namespace {

// A zone: names with records; names not in it do not exist; silent names
// never answer; failing names answer SERVFAIL.
struct Zone {
    // A name listed here without a record of the requested type gives an empty answer, not
    // NXDOMAIN. The void lookup cases need both kinds.
    std::map<std::string, std::vector<std::pair<uint16_t, Bytes>>> names;
    std::set<std::string> silent, failing;

    // Calling this again for the same name adds another record, which is how two.example gets its
    // two policies.
    void txt(std::string const& name, std::string const& text) { names[name].push_back({ns_t_txt, txtData({text})}); }
    void a(std::string const& name, char const* address) { names[name].push_back({ns_t_a, aData(address)}); }
    void aaaa(std::string const& name, char const* address) { names[name].push_back({ns_t_aaaa, aaaaData(address)}); }
    void mx(std::string const& name, uint16_t preference, std::string const& exchange)
    {
        names[name].push_back({ns_t_mx, mxData(preference, exchange)});
    }
    void ptr(std::string const& name, std::string const& target) { names[name].push_back({ns_t_ptr, wireName(target)}); }

    // Answers one query. Silence and SERVFAIL are decided first, so they win over any records the
    // name may have.
    std::vector<Reply> operator()(Received const& q) const
    {
        if (silent.count(q.name) != 0) return {};
        if (failing.count(q.name) != 0) return {answer(q, {}, ns_r_servfail)};
        auto found = names.find(q.name);
        if (found == names.end()) return {answer(q, {}, ns_r_nxdomain)};
        std::vector<Bytes> records;
        for (auto const& [type, data] : found->second) {
            // Records of other types are passed over, so the list can stay empty and still be sent
            // as a successful answer.
            if (type == q.type) records.push_back(record(q.name, type, 60, data));
        }
        return {answer(q, records)};
    }
};

// Runs checks on a private loop against one server.
struct Checks {
    explicit Checks(std::string const& server) : lookups(server) {}

    // Starts a check of the sender's domain; its one result is written into
    // `results` as "<domain> <result>".
    void start(char const* sender, char const* client, char const* helo = "mail.example.org")
    {
        // The context is created here and handed to the check, which has to keep it alive once
        // this function returns.
        auto context = std::make_shared<Spf2::Context>(lookups.context.get(), &lookups.loop, "checker.example.net", DNS::Ip(client),
                                                       helo, sender);
        // Refers to the context's own string. That is fine here because the local pointer holds
        // the context until the function ends.
        std::string const& from = context->sender();
        // Only a weak pointer is kept, so the test does not prolong the context's life and can
        // tell later whether the check has let go of it.
        contexts.push_back(context);
        // The callback remembers an index rather than a reference, because starting further checks
        // can move the strings when the vector grows.
        size_t index = results.size();
        results.emplace_back();
        Spf2::Lookup::check(context, from.substr(from.find('@') + 1), [this, index](char const* domain, char const* result) {
            // A second report is appended instead of replacing the first. It would read "x pass
            // AGAIN x pass" and fail the comparison, so each check is also held to a single
            // result.
            results[index] += std::string(results[index].empty() ? "" : " AGAIN ") + domain + " " + result;
        });
    }

    // Returns the result of the check started here. The loop is shared, so checks started earlier
    // and still open are finished by the same run.
    std::string run(char const* sender, char const* client)
    {
        start(sender, client);
        lookups.run();
        return results.back();
    }

    Lookups lookups;
    std::vector<std::string> results;
    std::vector<std::weak_ptr<Spf2::Context>> contexts;
};

// One set of records serves all tests that need a server, and entries depend on each other:
// pass.example, for instance, is also the target of an include and of a redirect. Before changing
// a record, look for other names that mention it.
Zone zone()
{
    Zone z;
    z.txt("pass.example", "v=spf1 ip4:192.0.2.0/24 -all");
    z.txt("soft.example", "v=spf1 ~all");
    z.txt("neutral.example", "v=spf1 ?all");
    z.txt("empty.example", "v=spf1");
    // Has a text but no policy and no MX record. That makes it a "none" result, a bad include
    // target, and a void lookup when used with mx.
    z.txt("none.example", "hello world");
    z.a("none.example", "192.0.2.1");
    z.failing.insert("failing.example");
    // Two policies for one domain are a permerror, even though the first alone would let everyone
    // pass.
    z.txt("two.example", "v=spf1 +all");
    z.txt("two.example", "v=spf1 -all");
    z.txt("spf10.example", "v=spf10 +all");
    z.txt("bad.example", "v=spf1 foo");
    // The address and its prefix length are in different strings. They must be joined without a
    // space to read as one /24 network.
    z.names["split.example"].push_back({ns_t_txt, txtData({"v=spf1 ip4:192.0.2.0", "/24 -all"})});
    z.txt("ip6.example", "v=spf1 ip6:2001:db8::/32 ip4:192.0.2.1 -all");

    z.txt("a.example", "v=spf1 a -all");
    z.a("a.example", "192.0.2.10");
    z.aaaa("a.example", "2001:db8::10");
    // The /24 applies to IPv4 only. For IPv6 the whole address must match, so a client ending in
    // ::99 fails against the record's ::10.
    z.txt("a24.example", "v=spf1 a/24 -all");
    z.a("a24.example", "192.0.2.10");
    z.aaaa("a24.example", "2001:db8::10");
    // Here both families have a prefix length. An IPv6 client matches when its first 64 bits
    // agree, so ::ffff passes and a client with another third group fails.
    z.txt("dual.example", "v=spf1 a:a.example/24//64 -all");

    z.txt("mx.example", "v=spf1 mx -all");
    z.mx("mx.example", 10, "mx1.example");
    z.mx("mx.example", 20, "mx2.example");
    z.mx("mx.example", 30, "mx3.example");
    z.a("mx1.example", "192.0.2.21");
    z.a("mx2.example", "192.0.2.22");
    z.silent.insert("mx3.example"); // the match must not wait for it
    z.txt("mx1only.example", "v=spf1 mx -all");
    z.mx("mx1only.example", 10, "mx1.example");
    z.txt("nomx.example", "v=spf1 mx ?all");
    // A missing mx target is simply no match, and evaluation goes on to ~all.
    z.txt("mxnx.example", "v=spf1 mx:nothing.example ~all");
    z.txt("mxfail.example", "v=spf1 mx:failing.example -all");
    z.txt("mxhostfail.example", "v=spf1 mx -all");
    // The MX record itself is fine, but looking up its exchanger ends in SERVFAIL, which makes the
    // whole check a temperror.
    z.mx("mxhostfail.example", 10, "failing.example");
    z.txt("mx10.example", "v=spf1 mx -all");
    z.txt("mx11.example", "v=spf1 mx -all");
    // The hosts get addresses ending in 101 to 111. One domain lists ten of them and the other all
    // eleven, one over the limit. That is a permerror even for the client ending in 101, which is
    // the first exchanger's address.
    for (int i = 1; i <= 11; ++i) {
        std::string host = "host" + std::to_string(i) + ".example";
        z.a(host, ("192.0.2." + std::to_string(100 + i)).c_str());
        if (i <= 10) z.mx("mx10.example", uint16_t(i), host);
        z.mx("mx11.example", uint16_t(i), host);
    }
    z.txt("mxbroken.example", "v=spf1 mx -all");
    z.names["mxbroken.example"].push_back({ns_t_mx, Bytes{0}}); // shorter than a preference

    // The macro reverses the client's address, so the client ending in .2 asks for
    // 2.2.0.192.list.example, which exists. The one ending in .3 finds nothing and falls through
    // to -all.
    z.txt("exists.example", "v=spf1 exists:%{ir}.list.example -all");
    z.a("2.2.0.192.list.example", "127.0.0.2");
    z.txt("existsv6.example", "v=spf1 exists:yes.example -all");
    z.a("yes.example", "127.0.0.2");
    // A capital macro letter asks for URL escaping. The sender's & becomes %26, = becomes %3d and
    // @ becomes %40, which gives the name on the next line.
    z.txt("upper.example", "v=spf1 exists:%{S}.upper.example -all");
    z.a("jack%26jill%3dup%40upper.example.upper.example", "127.0.0.2");

    z.txt("include.example", "v=spf1 include:pass.example -all");
    // Including a domain without a policy is a permerror, not just a term that fails to match. The
    // same goes for a domain that does not exist.
    z.txt("incnone.example", "v=spf1 include:none.example -all");
    z.txt("incnx.example", "v=spf1 include:nothing.example -all");
    z.txt("inctemp.example", "v=spf1 include:failing.example -all");
    z.txt("incperm.example", "v=spf1 include:bad.example -all");
    // A neutral result inside an include counts as no match, so the outer ~all decides and the
    // result is softfail.
    z.txt("incneutral.example", "v=spf1 include:neutral.example ~all");
    // The macro keeps only the last label of the domain, so incmacro.example includes
    // example.pass.example.
    z.txt("incmacro.example", "v=spf1 include:%{d1}.pass.example -all");
    z.txt("example.pass.example", "v=spf1 ip4:192.0.2.0/24 -all");
    z.txt("redirect.example", "v=spf1 redirect=pass.example");
    z.txt("rednone.example", "v=spf1 redirect=none.example");
    z.txt("rednx.example", "v=spf1 redirect=nothing.example");
    // The redirect is written first but is used only after every mechanism has failed to match.
    // The client is not the address of the a term, so soft.example decides.
    z.txt("redfirst.example", "v=spf1 redirect=soft.example a");
    z.a("redfirst.example", "198.51.100.9");
    // The all mechanism matches everyone, so the redirect behind it is never followed.
    z.txt("allfirst.example", "v=spf1 -all redirect=pass.example");
    z.txt("loop.example", "v=spf1 include:loop.example -all");

    std::string ten = "v=spf1", eleven;
    // The same name ten times is ten terms against the limit, and an eleventh goes over it.
    // Repeating a name makes it no cheaper.
    for (int i = 0; i < 10; ++i) ten += " a:a.example";
    eleven = ten + " a:a.example";
    z.txt("ten.example", ten + " -all");
    z.txt("eleven.example", eleven + " -all");
    // The first term names a domain that does not exist, the second one without MX records: two
    // void lookups, which are allowed. The next record adds a third.
    z.txt("void2.example", "v=spf1 a:nx1.example mx:none.example ?all");
    z.txt("void3.example", "v=spf1 a:nx1.example mx:none.example exists:nx3.example ?all");

    // 192.0.2.50 is mail.ptr.example both ways; 192.0.2.51 claims a name
    // whose address is another; 192.0.2.60 has 11 names and only the last
    // is validated; 192.0.2.77 has no name at all.
    z.ptr("50.2.0.192.in-addr.arpa", "mail.ptr.example");
    z.a("mail.ptr.example", "192.0.2.50");
    z.ptr("51.2.0.192.in-addr.arpa", "forged.ptr.example");
    z.a("forged.ptr.example", "192.0.2.99");
    // The first ten names lead to another address and only the eleventh leads back to the client.
    // A client that is refused thus shows that the list was cut after ten.
    for (int i = 1; i <= 11; ++i) {
        std::string name = "n" + std::to_string(i) + ".ptr.example";
        z.ptr("60.2.0.192.in-addr.arpa", name);
        z.a(name, i == 11 ? "192.0.2.60" : "192.0.2.99");
    }
    // 192.0.2.61's first PTR name points out of the message.
    z.names["61.2.0.192.in-addr.arpa"].push_back({ns_t_ptr, Bytes{0xc0, 0xff}});
    z.ptr("61.2.0.192.in-addr.arpa", "good.ptr.example");
    z.a("good.ptr.example", "192.0.2.61");
    z.a("good.ptr.example.allow.example", "127.0.0.2");
    z.txt("ptr.example", "v=spf1 ptr -all");
    z.txt("ptrother.example", "v=spf1 ptr:other.example -all");
    // The macro stands for the client's validated name. For the client ending in .50 the query is
    // mail.ptr.example.allow.example, listed below; a client without such a name asks for one the
    // zone lacks.
    z.txt("pmacro.example", "v=spf1 exists:%{p}.allow.example -all");
    z.a("mail.ptr.example.allow.example", "127.0.0.2");
    z.txt("ptwice.example", "v=spf1 exists:%{p}.x.example exists:%{p}.y.example -all");
    return z;
}

TEST(SpfCheck, ResultsOfRecordsAndMechanisms)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.39.1.1", zone());
    Checks checks("127.39.1.1");
    struct Case {
        char const* sender;
        char const* client;
        char const* expected;
    } const cases[] = {
        {"a@pass.example", "192.0.2.200", "pass.example pass"},
        {"a@pass.example", "198.51.100.1", "pass.example fail"},
        {"a@pass.example", "2001:db8::1", "pass.example fail"},
        {"a@soft.example", "192.0.2.1", "soft.example softfail"},
        {"a@neutral.example", "192.0.2.1", "neutral.example neutral"},
        {"a@empty.example", "192.0.2.1", "empty.example neutral"},
        {"a@none.example", "192.0.2.1", "none.example none"},
        {"a@nothing.example", "192.0.2.1", "nothing.example none"},
        {"a@failing.example", "192.0.2.1", "failing.example temperror"},
        {"a@two.example", "192.0.2.1", "two.example permerror"},
        {"a@spf10.example", "192.0.2.1", "spf10.example none"},
        {"a@bad.example", "192.0.2.1", "bad.example permerror"},
        {"a@split.example", "192.0.2.7", "split.example pass"},
        {"a@ip6.example", "2001:db8:5::1", "ip6.example pass"},
        {"a@ip6.example", "2001:db9::1", "ip6.example fail"},
        {"a@ip6.example", "::ffff:192.0.2.1", "ip6.example pass"},
        // a: the client's family decides between A and AAAA.
        {"a@a.example", "192.0.2.10", "a.example pass"},
        {"a@a.example", "2001:db8::10", "a.example pass"},
        {"a@a.example", "192.0.2.11", "a.example fail"},
        {"a@a24.example", "192.0.2.99", "a24.example pass"},
        {"a@a24.example", "2001:db8::99", "a24.example fail"},
        {"a@dual.example", "192.0.2.99", "dual.example pass"},
        {"a@dual.example", "2001:db8::ffff", "dual.example pass"},
        {"a@dual.example", "2001:db8:1::10", "dual.example fail"},
        // mx: a match does not wait for a silent exchanger.
        {"a@mx.example", "192.0.2.22", "mx.example pass"},
        {"a@mx1only.example", "192.0.2.22", "mx1only.example fail"},
        {"a@nomx.example", "192.0.2.22", "nomx.example neutral"},
        {"a@mxnx.example", "192.0.2.22", "mxnx.example softfail"},
        {"a@mxfail.example", "192.0.2.22", "mxfail.example temperror"},
        {"a@mxhostfail.example", "192.0.2.22", "mxhostfail.example temperror"},
        {"a@mx10.example", "192.0.2.110", "mx10.example pass"},
        {"a@mx11.example", "192.0.2.101", "mx11.example permerror"},
        // exists: an A query, also for an IPv6 client.
        {"a@exists.example", "192.0.2.2", "exists.example pass"},
        {"a@exists.example", "192.0.2.3", "exists.example fail"},
        {"a@existsv6.example", "2001:db8::1", "existsv6.example pass"},
        {"jack&jill=up@upper.example", "192.0.2.3", "upper.example pass"},
        // include and redirect.
        {"a@include.example", "192.0.2.200", "include.example pass"},
        {"a@include.example", "198.51.100.1", "include.example fail"},
        {"a@incnone.example", "192.0.2.1", "incnone.example permerror"},
        {"a@incnx.example", "192.0.2.1", "incnx.example permerror"},
        {"a@inctemp.example", "192.0.2.1", "inctemp.example temperror"},
        {"a@incperm.example", "192.0.2.1", "incperm.example permerror"},
        {"a@incneutral.example", "192.0.2.1", "incneutral.example softfail"},
        {"a@incmacro.example", "192.0.2.1", "incmacro.example pass"},
        {"a@redirect.example", "192.0.2.200", "redirect.example pass"},
        {"a@redirect.example", "198.51.100.1", "redirect.example fail"},
        {"a@rednone.example", "192.0.2.1", "rednone.example permerror"},
        {"a@rednx.example", "192.0.2.1", "rednx.example permerror"},
        {"a@redfirst.example", "192.0.2.1", "redfirst.example softfail"},
        {"a@allfirst.example", "192.0.2.1", "allfirst.example fail"},
        // ptr and the validated names.
        {"a@ptr.example", "192.0.2.50", "ptr.example pass"},
        {"a@ptr.example", "192.0.2.51", "ptr.example fail"},
        {"a@ptr.example", "192.0.2.77", "ptr.example fail"},
        {"a@ptr.example", "192.0.2.60", "ptr.example fail"},
        {"a@ptrother.example", "192.0.2.50", "ptrother.example fail"},
        {"a@pmacro.example", "192.0.2.50", "pmacro.example pass"},
        {"a@pmacro.example", "192.0.2.77", "pmacro.example fail"},
    };
    // All checks are started before the loop runs, so they are in progress together and each has
    // to keep its state in its own context. None may report from inside the call that starts it.
    for (Case const& c : cases) {
        checks.start(c.sender, c.client);
        ASSERT_EQ(checks.results.back(), "") << "reported from inside the call: " << c.sender;
    }
    // One more check, started just to run the loop. Its result comes after those of the table and
    // is not compared.
    checks.run("a@soft.example", "192.0.2.1");
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(checks.results[i], cases[i].expected) << cases[i].sender << " from " << cases[i].client;
        // Checks were started in table order, so the same index finds the result and the context.
        // An expired pointer shows that the finished check released its context.
        EXPECT_TRUE(checks.contexts[i].expired()) << "context kept: " << cases[i].sender;
    }
    // The one silent exchanger was asked and then left alone.
    size_t mx3 = 0;
    // The comparison adds 0 or 1. Only one case in the table uses mx.example, so one query is the
    // right total.
    for (Received const& q : server.received()) mx3 += q.name == "mx3.example";
    EXPECT_EQ(mx3, 1u);
}

// The query counts below are taken from the server's whole log, so they hold only as long as no
// other check in this test asks for the same names.
TEST(SpfCheck, LimitsOfOneCheck)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.39.2.1", zone());
    Checks checks("127.39.2.1");
    // Ten DNS-querying terms are allowed, the eleventh is a permerror; an
    // include counts, so a record including itself stops after ten.
    EXPECT_EQ(checks.run("a@ten.example", "198.51.100.1"), "ten.example fail");
    // The client matches no a term, so evaluation gets as far as the eleventh instead of stopping
    // early at a match.
    EXPECT_EQ(checks.run("a@eleven.example", "198.51.100.1"), "eleven.example permerror");
    EXPECT_EQ(checks.run("a@loop.example", "192.0.2.1"), "loop.example permerror");
    size_t loops = 0;
    for (Received const& q : server.received()) loops += q.name == "loop.example";
    EXPECT_EQ(loops, 11u); // the check's own query and ten includes
    // Two void lookups are allowed (a name that does not exist, an answer
    // without records), the third is a permerror.
    EXPECT_EQ(checks.run("a@void2.example", "198.51.100.1"), "void2.example neutral");
    EXPECT_EQ(checks.run("a@void3.example", "198.51.100.1"), "void3.example permerror");
    // One reverse lookup for both uses of %{p}; only the first ten names of
    // a PTR answer are looked up.
    EXPECT_EQ(checks.run("a@ptwice.example", "192.0.2.77"), "ptwice.example fail");
    size_t reverse = 0, names = 0;
    for (Received const& q : server.received()) reverse += q.name == "77.2.0.192.in-addr.arpa";
    EXPECT_EQ(reverse, 1u);
    // This client's only valid name is the eleventh in the answer, so it is refused.
    EXPECT_EQ(checks.run("a@ptr.example", "192.0.2.60"), "ptr.example fail");
    for (Received const& q : server.received()) {
        // Picks the queries for n1 to n11 under ptr.example. Names such as nx1.example also begin
        // with n but lack that ending.
        names += q.name.size() > 1 && q.name[0] == 'n' && q.name.find(".ptr.example") != std::string::npos;
    }
    EXPECT_EQ(names, 10u);
}

// Damaged answers and a failing receiver must neither leave a check hanging nor keep its context
// alive.
TEST(SpfCheck, UnreadableAnswersStillEndTheCheck)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.39.3.1", zone());
    Checks checks("127.39.3.1");
    // An MX record too short to read is a DNS failure.
    EXPECT_EQ(checks.run("a@mxbroken.example", "192.0.2.1"), "mxbroken.example temperror");
    // A PTR answer with an unreadable name still validates the others.
    EXPECT_EQ(checks.run("a@ptr.example", "192.0.2.61"), "ptr.example pass");
    EXPECT_EQ(checks.run("a@pmacro.example", "192.0.2.61"), "pmacro.example pass");

    // A receiver that throws is reported; the check still ends and lets its
    // context go.
    std::vector<std::string> lines;
    // The hook is global and refers to the local `lines`, so the earlier one has to be put back
    // before this test ends.
    auto previous = Quillmere::Event::setFailureHook([&](char const* text) { lines.emplace_back(text); });
    auto context = std::make_shared<Spf2::Context>(checks.lookups.context.get(), &checks.lookups.loop, "checker.example.net",
                                                   DNS::Ip("192.0.2.1"), "mail.example.org", "a@soft.example");
    // Watches the context without owning it.
    std::weak_ptr<Spf2::Context> kept = context;
    int calls = 0;
    Spf2::Lookup::check(context, "soft.example", [&](char const*, char const*) {
        ++calls;
        throw std::runtime_error("receiver down");
    });
    // Gives up the test's own reference. Otherwise the context could not expire, whatever the
    // check did.
    context.reset();
    checks.lookups.run();
    Quillmere::Event::setFailureHook(std::move(previous));
    // The exception must not lead to a second report.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(lines, std::vector<std::string>{"SPF check handler failed: receiver down"});
}

// Terms without DNS continue from the loop, one term per iteration, so a
// long record is evaluated without recursion.
TEST(SpfCheck, AddressTermsOnePerLoopIteration)
{
    struct Driver final : Spf2::Procedure {
        void report(char const* outcome) noexcept override { result = outcome; }
        void proceed() noexcept override
        {
            // The position moves on before the term is evaluated, so the next call to proceed()
            // finds the following term.
            if (next < terms->mechanisms()) (*terms)[next++].evaluate(*context, "example.com", this);
            else result = Spf2::neutral;
        }
        // Nothing to do, because the record below has no include or redirect.
        void lookup(char const*, bool, std::function<void(char const*, char const*)> const&) noexcept override {}
        Spf2::Context* context = nullptr;
        Spf2::Record::Terms const* terms = nullptr;
        size_t next = 0;
        char const* result = nullptr;
    } driver;
    std::string text;
    // Addresses in another network than the client's, so all 2000 terms are evaluated without a
    // match. With the ip6 term and -all the record has 2002 terms.
    for (int i = 0; i < 2000; ++i) text += "ip4:198.51.100." + std::to_string(i % 256) + "/32 ";
    text += "ip6:2001:db8::/32 -all";
    Spf2::Record::Terms terms(text.data(), text.size());
    Quillmere::Event::ThreadLoop loop;
    // There is no resolver, so the terms used here must work without any query.
    Spf2::Context context(nullptr, &loop, "checker", DNS::Ip("192.0.2.1"), "helo", "a@example.com");
    driver.context = &context;
    driver.terms = &terms;
    driver.proceed();
    // Even the first term does not finish within the call; its outcome comes from the loop.
    EXPECT_EQ(driver.result, nullptr);
    unsigned before = ev_iteration(loop.loop());
    loop.run();
    EXPECT_EQ(driver.result, Spf2::fail);
    // At least one iteration for each of the 2002 terms. Terms handled several at a time, or by
    // calling each other directly, would give fewer.
    EXPECT_GE(ev_iteration(loop.loop()) - before, 2002u);
}

// A name the resolver refuses gives none at the top and permerror as a
// redirect's target, from the loop, without any query.
TEST(SpfCheck, NamesTheResolverRefuses)
{
    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter(loop.loop(), true);
    DNS::Context resolver(&adapter, false);
    auto context = std::make_shared<Spf2::Context>(&resolver, &loop, "checker", DNS::Ip("192.0.2.1"), "helo", "a@b");
    // One character more than the 63 that DNS allows in a label, so the name cannot be put into a
    // query.
    std::string label(64, 'x');
    std::vector<std::string> results;
    // Makes a receiver that puts its own tag before the result, since both checks write to the
    // same list.
    auto note = [&](char const* what) {
        return [&results, what](char const*, char const* result) { results.emplace_back(std::string(what) + " " + result); };
    };
    Spf2::Lookup::check(context, label + ".example", note("top"));
    // Starts the same name as a redirect's target within the same context, where a missing policy
    // is an error rather than "none".
    Spf2::Lookup::start(context.get(), label + ".example", true, note("redirect"));
    EXPECT_TRUE(results.empty());
    loop.run();
    // Sorted because the order in which the two report is not part of what is tested.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"redirect permerror", "top none"}));
    // A refused name does not count as a lookup, so it uses up nothing of the limit.
    EXPECT_EQ(context->lookups(), 0u);
}

} // namespace
