// SPF checks through the resolver: spfcheck and spfstatus (SpfJob) against
// a scripted name server. Which domain is checked for which sender, what
// the status keeps of the caller's HELO name and sender, and which checks
// are refused. Results follow RFC 7208 for the zone below, worked out by
// hand.

#include "dns/ipaddress.h"
#include "dns/lookuplog.h"
#include "dns/resolver.h"
#include "support/scriptedserver.h"
#include "event/loop.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;

namespace {

// mail.example allows 192.0.2.0/24; example.org allows nobody;
// broken.example fails with SERVFAIL.
std::vector<Reply> zone(Received const& q)
{
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0) { return std::vector<Reply>{{answer(q, records, rcode)}}; };
    auto txt = [&](char const* text) {
        return reply(q.type == ns_t_txt ? std::vector<Bytes>{record(q.name, ns_t_txt, 60, txtData({text}))} : std::vector<Bytes>{});
    };
    if (q.name == "mail.example") return txt("v=spf1 ip4:192.0.2.0/24 -all");
    if (q.name == "example.org") return txt("v=spf1 -all");
    if (q.name == "broken.example") return reply({}, ns_r_servfail);
    return reply({}, ns_r_nxdomain);
}

// The names the server was asked, in order, as "name/type".
std::vector<std::string> asked(ScriptedServer const& server)
{
    std::vector<std::string> names;
    for (auto const& q : server.received()) names.push_back(q.name + "/" + std::to_string(q.type));
    return names;
}

// The domain that is checked depends on the sender: the HELO name's for an
// empty one (as postmaster), the part after the first "@" otherwise. Only
// spfstatus answers a sender without "@": none, without any query; spfcheck
// says false and reports nothing. The status keeps HELO and sender as
// passed, and its explanation stays empty.
TEST(SpfThroughTheResolver, DomainCheckedForEachSender)
{
    REQUIRE_ROOT();
    DNS::Ip const client("192.0.2.1");
    struct Case {
        char const* helo;
        char const* sender;
        std::string check;              // spfcheck's report, "" for none
        std::string status;             // spfstatus's report
        std::vector<std::string> asked; // per way
    } const cases[] = {
        {"mail.example", "", "check mail.example: pass", "status pass helo=mail.example sender= explanation=", {"mail.example/16"}},
        {"mail.example", nullptr, "check mail.example: pass", "status pass helo=mail.example sender= explanation=", {"mail.example/16"}},
        {"mail.example", "someone@example.org", "check example.org: fail", "status fail helo=mail.example sender=someone@example.org explanation=",
         {"example.org/16"}},
        // The first "@" separates; a sender without a local part is the
        // domain's postmaster.
        {"h", "a@b@example.org", "check b@example.org: none", "status none helo=h sender=a@b@example.org explanation=",
         {"b@example.org/16"}},
        {"h", "@example.org", "check example.org: fail", "status fail helo=h sender=@example.org explanation=", {"example.org/16"}},
        {"h", "someone@broken.example", "check broken.example: temperror",
         "status temperror helo=h sender=someone@broken.example explanation=", {"broken.example/16"}},
        {"mail.example", "example.org", "", "status none helo=mail.example sender=example.org explanation=", {}},
    };
    int n = 0;
    for (auto const& c : cases) {
        for (bool status : {false, true}) {
            std::string address = "127.17.3." + std::to_string(++n);
            ScriptedServer server(address, zone);
            Quillmere::Event::ThreadLoop loop;
            Resolver resolver(&loop, false);
            resolver.config()->append(DNS::Ip(address.c_str()));
            Log log;
            if (status) {
                resolver.spfstatus("checker.example", IpAddress(client), c.helo, c.sender, &log);
            } else {
                EXPECT_EQ(resolver.spfcheck("checker.example", client, c.helo, c.sender, &log), !c.check.empty());
            }
            EXPECT_TRUE(log.lines.empty()) << "reported from inside the call";
            loop.run();
            std::vector<std::string> expected;
            if (status) expected.push_back(c.status);
            else if (!c.check.empty()) expected.push_back(c.check);
            EXPECT_EQ(log.lines, expected) << (c.sender ? c.sender : "(null)");
            EXPECT_EQ(asked(server), c.asked) << (c.sender ? c.sender : "(null)");
        }
    }
}

// A check needs the name of the checking host; none refuses the call, and
// nothing is reported. A domain the library refuses is none, from the loop.
TEST(SpfThroughTheResolver, RefusedChecks)
{
    Quillmere::Event::ThreadLoop loop;
    Resolver resolver(&loop, false); // no name server: nothing can be asked
    Log log;
    DNS::Ip const client("192.0.2.1");
    EXPECT_THROW(resolver.spfcheck(nullptr, client, "h", "a@example.org", &log), std::invalid_argument);
    EXPECT_THROW(resolver.spfstatus(nullptr, IpAddress(client), "h", "a@example.org", &log), std::invalid_argument);
    std::string const domain = std::string(64, 'x') + ".example";
    EXPECT_TRUE(resolver.spfcheck("checker", client, "h", ("a@" + domain).c_str(), &log));
    resolver.spfstatus("checker", IpAddress(client), "h", ("b@" + domain).c_str(), &log);
    EXPECT_TRUE(log.lines.empty());
    loop.run();
    std::sort(log.lines.begin(), log.lines.end());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"check " + domain + ": none", "status none helo=h sender=b@" + domain + " explanation="}));
}

} // namespace
