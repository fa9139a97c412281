// The typed lookups of the resolver against a scripted name server: which
// query each operation sends (name, type, header bits), under which key it
// reports, and how names that the library refuses are reported: once, from
// the loop, never from inside the call.

#include "dns/ipaddress.h"
#include "dns/lookuplog.h"
#include "dns/resolver.h"
#include "dnslib/constants.h"
#include "support/scriptedserver.h"
#include "event/loop.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;

namespace {

// Joins byte strings in order with no separators or length prefixes, so each part must already be
// in wire form. The SOA and CAA data below are built this way from names, counters and tagged
// text.
Bytes concat(std::vector<Bytes> const& parts)
{
    Bytes out;
    for (Bytes const& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Answers by name first, then by type. A known name asked for a type it lacks, and an unknown
// name, both get an answer without records, so a wrong query shows up as a missing result as well
// as in the list of queries.
std::vector<Reply> script(Received const& q)
{
    std::string const& n = q.name;
    auto reply = [&](std::vector<Bytes> const& records) { return std::vector<Reply>{{answer(q, records)}}; };
    // Gives the one record only when the query asked for that type, and an empty record list
    // otherwise.
    auto only = [&](uint16_t type, Bytes const& data) {
        return reply(q.type == type ? std::vector<Bytes>{record(n, type, 60, data)} : std::vector<Bytes>{});
    };
    if (n == "r.test") {
        // Each case returns, so a query for r.test never reaches the name checks further down.
        switch (q.type) {
        case ns_t_a: return only(ns_t_a, aData("192.0.2.1"));
        case ns_t_aaaa: return only(ns_t_aaaa, aaaaData("2001:db8::1"));
        case ns_t_ns: return only(ns_t_ns, wireName("ns1.r.test"));
        // Served out of order: the list comes sorted.
        case ns_t_mx: return reply({record(n, ns_t_mx, 60, mxData(20, "mx2.r.test")), record(n, ns_t_mx, 60, mxData(10, "mx1.r.test"))});
        // Both texts go out for one TXT query. The txtrecords case expects both of them back, the
        // spfrecords case only the terms after the version tag, "-all".
        case ns_t_txt: return reply({record(n, ns_t_txt, 60, txtData({"hello"})), record(n, ns_t_txt, 60, txtData({"v=spf1 -all"}))});
        case ns_t_soa:
            // SOA data is two names followed by five 32-bit numbers; the 20 zero bytes stand for
            // those numbers, which the report does not print.
            return only(ns_t_soa, concat({wireName("ns1.r.test"), wireName("hostmaster.r.test"), Bytes(20, 0)}));
        // CAA data is a flags byte (0), the tag length (5), the tag "issue", and then the value,
        // which has no length of its own and runs to the end: "ca.test".
        case ns_t_caa: return only(ns_t_caa, concat({{0, 5}, {'i', 's', 's', 'u', 'e'}, {'c', 'a', '.', 't', 'e', 's', 't'}}));
        default: return reply({});
        }
    }
    if (n == "alias.test") return only(ns_t_cname, wireName("target.test"));
    // The lookup is started with "d.test" and must add the "_dmarc." prefix itself; a query for
    // the plain name would get no records.
    if (n == "_dmarc.d.test") return only(ns_t_txt, txtData({"v=DMARC1; p=reject; rua=mailto:x@d.test"}));
    if (n == "s1._domainkey.d.test") return only(ns_t_txt, txtData({"v=DKIM1; k=rsa; p=AAAA"}));
    if (n == "_25._tcp.mx.d.test") return only(ns_t_tlsa, Bytes{3, 1, 1, 0xab, 0xcd});
    if (n == "10.2.0.192.in-addr.arpa") return only(ns_t_ptr, wireName("host.d.test"));
    if (n == "m.test") return only(ns_t_mx, mxData(10, "mx1.m.test"));
    // Has only an IPv4 address. The AAAA follow-up of mxips gets an empty answer, so two address
    // queries end in a single reported address.
    if (n == "mx1.m.test") return only(ns_t_a, aData("192.0.2.21"));
    return reply({});
}

// A received query as "name/type" with the RD and CD header bits when set.
std::string asked(Received const& q)
{
    // The two flag bytes follow the 2-byte message ID: RD is the lowest bit of byte 2, CD is 0x10
    // in byte 3. The size checks keep a shorter message from being read past its end.
    std::string out = q.name + "/" + std::to_string(q.type);
    if (q.bytes.size() > 3 && (q.bytes[2] & 0x01) != 0) out += " rd";
    if (q.bytes.size() > 3 && (q.bytes[3] & 0x10) != 0) out += " cd";
    return out;
}

// Prints an address through its stream operator, so the expected report for an empty address need
// not spell out how that looks.
std::string text(DNS::Ip const& ip)
{
    std::ostringstream out;
    out << ip;
    return out.str();
}

using Start = std::function<void(Resolver&, DNS::Bits const&, Log*)>;

// Every typed operation asks its own query with the caller's header bits
// (here checking disabled, no recursion) and reports under the caller's
// key; only the follow-up address queries of mxips use the resolver's own
// bits.
TEST(TypedLookups, EachOperationAsksItsQueryAndReportsUnderItsKey)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.17.1.1", script);
    Quillmere::Event::ThreadLoop loop;
    Resolver resolver(&loop, false);
    resolver.config()->append(DNS::Ip("127.17.1.1"));
    // One operation, the queries it must cause and the single line it must log. The queries have
    // to be listed in sorted order, because the received ones are sorted before they are compared.
    struct Case {
        Start start;
        std::vector<std::string> queries;
        std::string report;
    } const cases[] = {
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.arecords("r.test", b, h); }, {"r.test/1 cd"}, "a r.test: 192.0.2.1/60"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.aaaarecords("r.test", b, h); }, {"r.test/28 cd"}, "aaaa r.test: 2001:db8::1"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.nsrecords("r.test", b, h); }, {"r.test/2 cd"}, "ns r.test: ns1.r.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.mxrecords("r.test", b, h); },
         {"r.test/15 cd"},
         "mx r.test: 10 mx1.r.test, 20 mx2.r.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.txtrecords("r.test", b, h); }, {"r.test/16 cd"}, "txt r.test: hello, v=spf1 -all"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.spfrecords("r.test", b, h); }, {"r.test/16 cd"}, "spf r.test: -all"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.soarecords("r.test", b, h); },
         {"r.test/6 cd"},
         "soa r.test: ns1.r.test hostmaster.r.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.cnamerecords("alias.test", b, h); }, {"alias.test/5 cd"}, "cname alias.test: target.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.caarecords("r.test", b, h); }, {"r.test/257 cd"}, "caa r.test: issue ca.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.dmarcrecords("d.test", b, h); },
         {"_dmarc.d.test/16 cd"},
         "dmarc d.test: p=3 rua=mailto:x@d.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.dkimrecords("d.test", "s1", b, h); },
         {"s1._domainkey.d.test/16 cd"},
         "dkim d.test s1: k=rsa p=AAAA"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) {
             std::string host = "mx.d.test", protocol = "tcp"; // gone before the report
             // Both strings are destroyed when this lambda returns, while the report comes later
             // from loop.run(). The host and protocol in the report therefore cannot be read
             // through these pointers at that time.
             r.tlsarecords(host.c_str(), 25, protocol.c_str(), b, h);
         },
         {"_25._tcp.mx.d.test/52 cd"},
         "tlsa mx.d.test 25 tcp: 3 1 1 abcd"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.hostname(IpAddress(DNS::Ip("192.0.2.10")), b, h); },
         {"10.2.0.192.in-addr.arpa/12 cd"},
         "ptr 192.0.2.10: host.d.test"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.ips("r.test", 4, b, h); }, {"r.test/1 cd"}, "ips r.test: 192.0.2.1/60"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.ips("r.test", 6, b, h); }, {"r.test/28 cd"}, "ips r.test: 2001:db8::1/60"},
        // A literal needs no query, whatever the version.
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.ips("192.0.2.7", 6, b, h); }, {}, "ips 192.0.2.7: 192.0.2.7/3600"},
        {[](Resolver& r, DNS::Bits const& b, Log* h) { r.mxips("m.test", b, h); },
         {"m.test/15 cd", "mx1.m.test/1 rd", "mx1.m.test/28 rd"},
         "mxips m.test: 192.0.2.21 10 mx1.m.test"},
    };
    // CD without RD differs from what the mxips follow-ups carry, so " cd" or " rd" in a query
    // tells whose bits were used.
    DNS::Bits const bits(DNS::BIT_CD);
    for (auto const& c : cases) {
        Log log;
        // The server is shared and its list of queries keeps growing, so the count before the call
        // marks where this case's own queries begin.
        size_t before = server.count();
        c.start(resolver, bits, &log);
        EXPECT_TRUE(log.lines.empty()) << "reported from inside the call: " << c.report;
        loop.run();
        // Comparing the whole list also catches a missing report or a second one.
        EXPECT_EQ(log.lines, std::vector<std::string>{c.report});
        auto received = server.received();
        std::vector<std::string> queries;
        for (size_t i = before; i < received.size(); ++i) queries.push_back(asked(received[i]));
        // Sorting makes the result independent of the order in which the address queries of mxips
        // arrive. A repeated query still fails, as the list would be longer.
        std::sort(queries.begin(), queries.end());
        EXPECT_EQ(queries, c.queries) << c.report;
    }
    Log none;
    // Version 0 is refused through the return value alone: the handler hears nothing, not even
    // after the loop has run. In the other test, ips with version 0 and a bad name does report an
    // error.
    EXPECT_FALSE(resolver.iplookup("r.test", 0, &none));
    loop.run();
    EXPECT_TRUE(none.lines.empty());
}

// A name the library refuses gives exactly one "invalid domain name" under
// the key the caller passed (the domain, not the "_dmarc." name), after the
// call has returned and the loop has had an idle pass, and no query. An
// address of no version has no reverse name: "invalid ip address".
TEST(TypedLookups, RefusedNamesFailOnceFromTheLoop)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.17.2.1", script);
    Quillmere::Event::ThreadLoop loop;
    Resolver resolver(&loop, false);
    resolver.config()->append(DNS::Ip("127.17.2.1"));
    // A DNS label holds at most 63 bytes, so 64 is the shortest length that must be refused.
    std::string const label(64, 'x'); // longer than a label may be
    std::string const bad = label + ".test";
    char const* name = bad.c_str();
    // Starts with the colon so that it can follow any key. With the null name the key is empty and
    // the line becomes "error : exception unknown invalid domain name".
    std::string const error = ": exception unknown invalid domain name";
    // No query list is needed here, since one check at the end covers all the cases. The lambdas
    // capture by reference; the strings they use live until the test ends.
    struct Case {
        Start start;
        std::string report;
    } const cases[] = {
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.arecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.aaaarecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.nsrecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.mxrecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.txtrecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.spfrecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.soarecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.cnamerecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.caarecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.arecords(nullptr, b, h); }, "error " + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.dmarcrecords(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.dkimrecords("d.test", label.c_str(), b, h); },
         "error d.test " + label + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.tlsarecords(name, 25, "tcp", b, h); }, "error " + bad + " 25 tcp" + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.ips(name, 0, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.mxips(name, b, h); }, "error " + bad + error},
        {[&](Resolver& r, DNS::Bits const& b, Log* h) { r.hostname(IpAddress(), b, h); },
         "error " + text(DNS::Ip()) + ": exception unknown invalid ip address"},
    };
    // One log per case, created at full size up front: the resolver is handed pointers to the
    // elements, and a vector that grew later could move them.
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].start(resolver, resolver.bits(), &logs[i]);
        EXPECT_TRUE(logs[i].lines.empty()) << "reported from inside the call: " << cases[i].report;
    }
    // All the failures are pending together and delivered by this one run, so each must find its
    // own log, unlike the first test, which runs the loop once per case.
    loop.run();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(logs[i].lines, std::vector<std::string>{cases[i].report});
    // Holds for the whole table: no case may send anything, not even the operations that build a
    // longer name from their arguments.
    EXPECT_EQ(server.count(), 0u);
}

} // namespace
