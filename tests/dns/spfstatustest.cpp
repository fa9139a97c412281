// The blocking SPF status: which domain is checked for which sender, what
// the status keeps of the caller's HELO name and sender, and which name
// servers a blocking check asks. Results follow RFC 7208 for the zone
// below, worked out by hand.

#include "dns/context.h"
#include "dns/ipaddress.h"
#include "dns/lookuplog.h"
#include "dns/spfresult.h"
#include "dns/spfstatus.h"
#include "support/isolation.h"
#include "support/scriptedserver.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Dns;
using namespace Testing;

namespace {

// mail.example allows 192.0.2.0/24; example.org allows nobody; a.example
// allows its own A address (192.0.2.1 in DNS, another in any hosts file);
// broken.example fails with SERVFAIL.
std::vector<Reply> zone(Received const& q)
{
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0) { return std::vector<Reply>{{answer(q, records, rcode)}}; };
    auto txt = [&](char const* text) {
        return reply(q.type == ns_t_txt ? std::vector<Bytes>{record(q.name, ns_t_txt, 60, txtData({text}))} : std::vector<Bytes>{});
    };
    if (q.name == "mail.example") return txt("v=spf1 ip4:192.0.2.0/24 -all");
    if (q.name == "example.org") return txt("v=spf1 -all");
    if (q.name == "a.example" && q.type == ns_t_a) return reply({record(q.name, ns_t_a, 60, aData("192.0.2.1"))});
    if (q.name == "a.example") return txt("v=spf1 a -all");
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

struct File {
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

// The result setter keeps the seven shared results comparable by pointer;
// an unknown text never reads as a pass or as no policy.
TEST(SpfStatus, ResultsAreTheSharedTexts)
{
    SpfStatus status(nullptr, nullptr);
    EXPECT_EQ(status.result(), Spf2::none);
    EXPECT_EQ(status.helo(), "");
    EXPECT_EQ(status.sender(), "");
    std::string const pass = "pass"; // equal text, another pointer
    status.result(pass.c_str());
    EXPECT_EQ(status.result(), Spf2::pass);
    status.result(Spf2::softfail);
    EXPECT_EQ(status.result(), Spf2::softfail);
    for (char const* unknown : {"maybe", "", static_cast<char const*>(nullptr)}) {
        status.result(unknown);
        EXPECT_EQ(status.result(), Spf2::permerror) << (unknown ? unknown : "(null)");
    }
}

// The blocking check runs in a child whose resolv.conf and hosts file are
// the test's: it asks the system's IPv4 name servers (each once, in order)
// and does not read the hosts file. Unlike spfstatus, a sender without "@"
// is checked as a domain.
TEST(SpfStatus, BlockingChecks)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.17.4.1", zone);
    // The second server would answer every name with SERVFAIL: it must never
    // be asked, as the first answers every query.
    ScriptedServer other("127.17.4.2", [](Received const& q) { return std::vector<Reply>{{answer(q, {}, ns_r_servfail)}}; });
    File resolv("nameserver 127.17.4.1\nnameserver 127.17.4.2\nnameserver 127.17.4.1\n");
    File hosts("192.0.2.99 a.example\n");
    auto result = isolated({{resolv.path, "/etc/resolv.conf"}, {hosts.path, "/etc/hosts"}}, [] {
        Context context;
        std::ostringstream out;
        for (DNS::Ip const& server : context.nameservers()) out << server << " ";
        out << "\n";
        IpAddress const client(DNS::Ip("192.0.2.1"));
        auto show = [&](SpfStatus const& status) {
            out << status.result() << " helo=" << status.helo() << " sender=" << status.sender() << " explanation=" << status.explanation()
                << "\n";
        };
        show(SpfStatus(context, "checker.example", client, "mail.example", ""));
        show(SpfStatus(context, "checker.example", client, "mail.example", "example.org"));
        show(SpfStatus(context, "checker.example", client, std::string("h"), std::string("x@a.example")));
        show(SpfStatus(context, "checker.example", client, "h", "x@broken.example"));
        SpfStatus later("h", "x@mail.example");
        later.run(context, "checker.example", IpAddress(DNS::Ip("198.51.100.1")));
        show(later);
        try {
            SpfStatus refused(context, nullptr, client, "h", "x@mail.example");
            out << "no exception\n";
        } catch (std::invalid_argument const&) {
            out << "refused\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "127.17.4.1 127.17.4.2 \n"
                             "pass helo=mail.example sender= explanation=\n"
                             "fail helo=mail.example sender=example.org explanation=\n"
                             "pass helo=h sender=x@a.example explanation=\n"
                             "temperror helo=h sender=x@broken.example explanation=\n"
                             "fail helo=h sender=x@mail.example explanation=\n"
                             "refused\n");
    EXPECT_EQ(asked(server), (std::vector<std::string>{"mail.example/16", "example.org/16", "a.example/16", "a.example/1",
                                                       "broken.example/16", "mail.example/16"}));
    EXPECT_EQ(other.count(), 0u);
}

} // namespace
