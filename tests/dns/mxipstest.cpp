// Mail exchanger addresses: the list's merging, ordering and host-name
// texts; the asynchronous job and the blocking lookup against a scripted
// name server (implicit MX only without MX records, null MX, the bound on
// exchangers looked up).

#include "dns/context.h"
#include "dns/exception.h"
#include "dns/lookuplog.h"
#include "dns/mxipaddresses.h"
#include "dns/mxipsjob.h"
#include "dns/rcodeexception.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;
using JobTesting::Log;
using JobTesting::Lookups;

namespace {

// Encodes a whole response with one question and ready-made answer records, so the lists are fed
// through the message parser. The type belongs to the question alone; the answers may be of other
// types.
Bytes message(std::string const& name, uint16_t type, std::vector<Bytes> const& answers)
{
    Testing::Message m;
    m.questions = {{name, type}};
    m.answers = answers;
    return m.encode();
}

// Builds the MX list from its wire form and sorts it before handing it out, so the address lists
// receive their records in preference order whatever order the test wrote them in. Type 15 is MX,
// and each record gets a TTL of 60.
MxRecords mxRecords(std::string const& domain, std::vector<std::pair<uint16_t, std::string>> const& exchangers)
{
    std::vector<Bytes> answers;
    for (auto const& [preference, exchange] : exchangers) answers.push_back(record(domain, 15, 60, mxData(preference, exchange)));
    Bytes bytes = message(domain, 15, answers);
    DNS::Response response(bytes.data(), bytes.size());
    MxRecords records(response);
    records.sort();
    return records;
}

// Appends an answer whose question is of type A (1), even where the answers hold CNAME or AAAA
// records. The question name matters: it is what ties the addresses to an exchanger.
void appendResponse(MxIpAddresses& list, std::string const& name, std::vector<Bytes> const& answers)
{
    Bytes bytes = message(name, 1, answers);
    DNS::Response response(bytes.data(), bytes.size());
    list.append(response);
}

// Prints the entries in their present order as address, preference, host name and TTL, so that one
// expected text checks order, merging and lifetimes together.
std::string show(MxIpAddresses const& list)
{
    std::ostringstream out;
    for (auto const& address : list) {
        // The stream position is 0 before the first entry, so no separator leads the text. The
        // cast selects the output of the bare address, and a null host name is replaced because a
        // null character pointer must not be streamed.
        out << (out.tellp() ? ", " : "") << static_cast<DNS::Ip const&>(address) << " " << address.preference() << " "
            << (address.hostname() ? address.hostname() : "(null)") << " " << address.ttl();
    }
    return out.str();
}

TEST(MxIpAddresses, AddressesMergeAndSortByPreference)
{
    MxIpAddresses list("example.test");
    list.records(mxRecords("example.test", {{20, "mx2.example.test"}, {10, "mx1.example.test"}, {20, "mx3.example.test"}}));
    // Names are found without regard to case or to a final dot, but only as whole names:
    // "mx1.example" below is a mere prefix and finds nothing.
    MxRecord const* mx1 = list.record("MX1.Example.Test.");
    MxRecord const* mx2 = list.record("mx2.example.test");
    MxRecord const* mx3 = list.record("mx3.example.test.");
    ASSERT_TRUE(mx1 && mx2 && mx3);
    EXPECT_EQ(mx1->preference(), 10u);
    EXPECT_EQ(list.record("mx4.example.test"), nullptr);
    EXPECT_EQ(list.record("mx1.example"), nullptr);

    list.append(mx2, DNS::Ip("192.0.2.2"), 60);
    list.append(mx2, DNS::Ip("192.0.2.1"), 60);
    list.append(mx1, DNS::Ip("192.0.2.1"), 30);  // lower preference takes the address over
    list.append(mx2, DNS::Ip("192.0.2.1"), 90);  // a higher one does not
    list.append(mx3, DNS::Ip("192.0.2.2"), 40);  // of equal preferences the later wins
    list.append(mx1, DNS::Ip("2001:db8::1"), 50);
    // In a list that has records, an address without one gets preference 0 and a null host name,
    // so sorting puts it first.
    list.append(nullptr, DNS::Ip("192.0.2.9"), 70); // claimed by no record
    EXPECT_EQ(show(list.sort()), "192.0.2.9 0 (null) 70, 192.0.2.1 10 mx1.example.test 30, 2001:db8::1 10 mx1.example.test 50, "
                                 "192.0.2.2 20 mx3.example.test 40");

    // Without records an address belongs to the domain itself.
    MxIpAddresses implicit("example.test");
    implicit.append(nullptr, DNS::Ip("192.0.2.5"), 60);
    EXPECT_EQ(show(implicit), "192.0.2.5 0 example.test 60");
    // Compares pointers, not texts: the host name of an implicit address is the list's own name
    // string, not a copy of it.
    EXPECT_EQ(implicit[0].hostname(), implicit.name().c_str());
}

TEST(MxIpAddresses, AddressAnswersAreAttributedToTheirExchanger)
{
    MxIpAddresses list("example.test");
    list.records(mxRecords("example.test", {{10, "mx1.example.test"}, {20, "mx2.example.test"}}));
    // The addresses belong to real.example.test, which no MX record names; they count for mx2
    // because the question asked for it. Both families are taken although the question is of type
    // A, and the AAAA record keeps its TTL of 61 despite the alias's 60.
    appendResponse(list, "mx2.example.test",
                   {record("mx2.example.test", 5, 60, wireName("real.example.test")), record("real.example.test", 1, 60, aData("192.0.2.20")),
                    record("real.example.test", 28, 61, aaaaData("2001:db8::20"))});
    // A name the list does not know (one the search list extended).
    appendResponse(list, "mx1.example.test.corp.test", {record("mx1.example.test.corp.test", 1, 62, aData("192.0.2.30"))});
    // A short address record ends the reading; what came before stays.
    appendResponse(list, "mx1.example.test",
                   {record("mx1.example.test", 1, 63, aData("192.0.2.10")), record("mx1.example.test", 1, 63, Bytes{192, 0, 2}),
                    record("mx1.example.test", 1, 63, aData("192.0.2.11"))});
    EXPECT_EQ(show(list.sort()), "192.0.2.30 0 (null) 62, 192.0.2.10 10 mx1.example.test 63, 192.0.2.20 20 mx2.example.test 60, "
                                 "2001:db8::20 20 mx2.example.test 61");
}

TEST(MxIpAddresses, ExchangersAreDistinctBoundedAndNeverTheNullMx)
{
    std::vector<std::pair<uint16_t, std::string>> exchangers;
    // Twelve exchangers whose preferences equal their numbers, two more than the list gives out.
    for (int i = 1; i <= 12; ++i) exchangers.push_back({uint16_t(i), "mx" + std::to_string(i) + ".test"});
    // The same host as mx1.test in other letters. With preference 0 it sorts first, so its
    // spelling survives and the later mx1.test is dropped as a duplicate.
    exchangers.push_back({0, "MX1.TEST"});
    // An empty exchange is the null MX form. Among real exchangers it is passed over and takes
    // none of the ten places.
    exchangers.push_back({5, ""});
    MxIpAddresses list("many.test");
    list.records(mxRecords("many.test", exchangers));
    std::vector<std::string> asked;
    for (MxRecord const* record : list.exchangers()) asked.push_back(record->exchange());
    EXPECT_EQ(asked, (std::vector<std::string>{"MX1.TEST", "mx2.test", "mx3.test", "mx4.test", "mx5.test", "mx6.test", "mx7.test",
                                               "mx8.test", "mx9.test", "mx10.test"}));
    EXPECT_EQ(asked.size(), MxIpAddresses::limit);
    EXPECT_FALSE(list.nomail());

    MxIpAddresses nullmx("nullmx.test");
    nullmx.records(mxRecords("nullmx.test", {{0, ""}}));
    // Only a null MX standing alone means that the domain takes no mail. Beside other exchangers,
    // as above, or without any records, as below, nomail() is false.
    EXPECT_TRUE(nullmx.nomail());
    EXPECT_TRUE(nullmx.exchangers().empty());
    EXPECT_FALSE(MxIpAddresses("none.test").nomail());
}

TEST(MxIpAddresses, HostNamesStayValidAcrossCopiesAndMoves)
{
    auto original = std::make_unique<MxIpAddresses>("a-domain-name-longer-than-the-small-buffer.test");
    // One name fits the buffer inside a typical std::string and the other does not. The lengths
    // matter on a move: a text in the small buffer lands at a new address, while a long one can
    // keep its allocation, so a pointer carried over unchanged might work for one and dangle for
    // the other.
    original->records(mxRecords(original->name(), {{10, "mx"}, {20, "an-exchanger-name-longer-than-the-small-buffer.test"}}));
    original->append(original->record("mx"), DNS::Ip("192.0.2.1"), 60);
    original->append(original->record("an-exchanger-name-longer-than-the-small-buffer.test"), DNS::Ip("192.0.2.2"), 60);
    original->append(nullptr, DNS::Ip("192.0.2.3"), 60);
    // Taken before the move below, after which the original's contents can no longer be relied on.
    std::string expected = show(*original);

    MxIpAddresses copy(*original);
    // Starts under another name, so the assignment has to replace the name as well as the records
    // and addresses.
    MxIpAddresses assigned("other.test");
    assigned = *original;
    MxIpAddresses moved(std::move(*original));
    original.reset(); // the texts of the copies must not have been its own
    for (MxIpAddresses const* list : {&copy, &assigned, &moved}) {
        EXPECT_EQ(show(*list), expected);
        for (auto const& address : *list) {
            if (address.hostname() == nullptr) continue;
            bool own = address.hostname() == list->name().c_str();
            // The comparison is between pointers. A host name that still pointed into another list
            // might print the right text, but it would not be one of this list's own strings and
            // would fail here.
            for (auto const& record : list->records()) own = own || address.hostname() == record.exchange();
            EXPECT_TRUE(own) << address.hostname();
        }
    }
}

// The scripted name server of the lookup tests.
std::vector<Reply> script(Received const& q)
{
    // Wraps the records into a single reply with the given response code, 0 (no error) by default.
    // The vector returned is the list of replies to send, so an empty one leaves the query
    // unanswered.
    auto reply = [&](std::vector<Bytes> const& records, int rcode = 0) { return std::vector<Reply>{{answer(q, records, rcode)}}; };
    bool a = q.type == ns_t_a, mx = q.type == ns_t_mx;
    std::string const& n = q.name;
    // Sent with the worse preference first, so the order in the results has to come from sorting.
    if (n == "order.test" && mx) return reply({record(n, 15, 60, mxData(20, "mx2.order.test")), record(n, 15, 60, mxData(10, "mx1.order.test"))});
    // Any query other than A gets the IPv6 record here, whereas mx2 below has only an IPv4 address
    // and its AAAA query falls through to the empty answer at the end.
    if (n == "mx1.order.test") return reply({a ? record(n, 1, 60, aData("192.0.2.11")) : record(n, 28, 60, aaaaData("2001:db8::11"))});
    if (n == "mx2.order.test" && a) return reply({record(n, 1, 60, aData("192.0.2.21"))});
    if (n == "nomx.test" && a) return reply({record(n, 1, 60, aData("192.0.2.5"))});
    // An IPv6 address does exist for this domain, so its absence from the results shows that the
    // implicit MX uses IPv4 only. The MX query itself falls through to the empty answer.
    if (n == "nomx.test" && !mx) return reply({record(n, 28, 60, aaaaData("2001:db8::5"))});
    if (n == "gone.test") return reply({}, 3);
    if (n == "nullmx.test" && mx) return reply({record(n, 15, 60, mxData(0, ""))});
    if (n == "mixed.test" && mx) return reply({record(n, 15, 60, mxData(0, "")), record(n, 15, 60, mxData(10, "mx.mixed.test"))});
    if (n == "mx.mixed.test" && a) return reply({record(n, 1, 60, aData("192.0.2.40"))});
    if (n == "dead.test") return reply(mx ? std::vector<Bytes>{record(n, 15, 60, mxData(10, "mx.dead.test"))}
                                           : std::vector<Bytes>{record(n, 1, 60, aData("192.0.2.99"))});
    if (n == "flaky.test" && mx) return reply({record(n, 15, 60, mxData(10, "bad.flaky.test")), record(n, 15, 60, mxData(20, "empty.flaky.test"))});
    // Response code 2 is a server failure. Its partner empty.flaky.test answers without records,
    // so the two failures differ and the lookup has to pick which one to report.
    if (n == "bad.flaky.test") return reply({}, 2);
    if (n == "many.test" && mx) {
        std::vector<Bytes> records;
        for (int i = 12; i >= 1; --i) records.push_back(record(n, 15, 60, mxData(uint16_t(i), "mx" + std::to_string(i) + ".many.test")));
        // A duplicate of mx1 in other letters and with a worse preference; it must cause no
        // further queries.
        records.push_back(record(n, 15, 60, mxData(50, "MX1.many.test")));
        return reply(records);
    }
    if (n.size() > 10 && n.compare(n.size() - 10, 10, ".many.test") == 0 && a) {
        // Skips the two letters "mx" and lets stoi stop at the dot: "mx7.many.test" gives 7 and so
        // the address 192.0.2.107.
        int i = std::stoi(n.substr(2));
        return reply({record(n, 1, 60, aData(("192.0.2." + std::to_string(100 + i)).c_str()))});
    }
    // No reply at all, which makes the lookup run into its timeout.
    if (n == "slowmx.test") return {};
    return reply({});
}

// Which names the server was asked, as "name/type".
std::vector<std::string> asked(ScriptedServer const& server, std::string const& suffix)
{
    std::vector<std::string> out;
    for (auto const& received : server.received()) {
        // Matches by ending, so asking for "dead.test" also collects the queries for mx.dead.test.
        if (received.name.size() >= suffix.size() && received.name.compare(received.name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(received.name + "/" + std::to_string(received.type));
        }
    }
    // The A and AAAA queries of a host may arrive in either order; sorting makes the list
    // comparable. Repeated queries stay in it and would show.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MxIpsJob, ExchangersAddressesOrImplicitMx)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.20.1", script);
    Lookups lookups("127.16.20.1");
    struct Case {
        char const* name;
        std::string expected;
        std::string alternative = ""; // the same addresses of one exchanger in the other order
    } const cases[] = {
        {"order.test", "mxips order.test: 192.0.2.11 10 mx1.order.test, 2001:db8::11 10 mx1.order.test, 192.0.2.21 20 mx2.order.test",
         "mxips order.test: 2001:db8::11 10 mx1.order.test, 192.0.2.11 10 mx1.order.test, 192.0.2.21 20 mx2.order.test"},
        // Without MX records the domain's own IPv4 address.
        {"nomx.test", "mxips nomx.test: 192.0.2.5 0 nomx.test"},
        // A domain that does not exist has no implicit MX.
        {"gone.test", "error gone.test: exception nxdomain rcode 3 (NXDOMAIN): Non-Existent Domain"},
        {"nullmx.test", "error nullmx.test: exception nodata domain accepts no mail (null MX)"},
        {"mixed.test", "mxips mixed.test: 192.0.2.40 10 mx.mixed.test"},
        // Exchangers without addresses are a failure, never an implicit MX.
        {"dead.test", "error dead.test: exception nodata no ip addresses for the MX records"},
        {"flaky.test", "error flaky.test: exception unresponsive no ip addresses for the MX records"},
        {"slowmx.test", "error slowmx.test: exception timeout DNS request timeout"},
    };
    // Sized before any job starts, because each job is given a pointer to its log and growing the
    // vector would invalidate those pointers.
    std::vector<Log> logs(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(MxIpsJob::start(*lookups.context, cases[i].name, lookups.context->bits(), &logs[i]));
        // Starting a job must not report a result yet; that happens while the lookups run. All the
        // jobs are pending together by then.
        EXPECT_TRUE(logs[i].lines.empty());
    }
    lookups.run();
    for (auto const& c : cases) {
        // The reference points into the array, so the pointer difference is the index of the case
        // and of its log.
        auto const& lines = logs[size_t(&c - cases)].lines;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        if (lines[0] != c.alternative) {
            EXPECT_EQ(lines[0], c.expected);
        }
    }
    // The queries show where a lookup stops: a missing domain and a null MX end after the MX
    // query, and dead.test is not asked for its own address.
    EXPECT_EQ(asked(server, "nomx.test"), (std::vector<std::string>{"nomx.test/1", "nomx.test/15"})); // no AAAA
    EXPECT_EQ(asked(server, "gone.test"), (std::vector<std::string>{"gone.test/15"}));
    EXPECT_EQ(asked(server, "nullmx.test"), (std::vector<std::string>{"nullmx.test/15"}));
    EXPECT_EQ(asked(server, "dead.test"), (std::vector<std::string>{"dead.test/15", "mx.dead.test/1", "mx.dead.test/28"}));
    EXPECT_EQ(asked(server, "mixed.test"), (std::vector<std::string>{"mixed.test/15", "mx.mixed.test/1", "mx.mixed.test/28"}));
}

TEST(MxIpsJob, LooksUpABoundedNumberOfExchangers)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.21.1", script);
    Lookups lookups("127.16.21.1");
    Log log;
    ASSERT_TRUE(MxIpsJob::start(*lookups.context, "many.test", lookups.context->bits(), &log));
    // One character over the DNS limit of 63 for a label, so start() refuses the name. The job
    // shares the log, so a callback for it would appear as an extra line.
    std::string label(64, 'x');
    EXPECT_FALSE(MxIpsJob::start(*lookups.context, (label + ".test").c_str(), lookups.context->bits(), &log));
    lookups.run();
    std::string expected = "mxips many.test: ";
    for (int i = 1; i <= 10; ++i) {
        expected += (i > 1 ? ", 192.0.2." : "192.0.2.") + std::to_string(100 + i) + " " + std::to_string(i) + " " + (i == 1 ? "mx1" : "mx" + std::to_string(i)) +
                    ".many.test";
    }
    EXPECT_EQ(log.lines, std::vector<std::string>{expected});
    // Ten distinct exchangers, two queries each, plus the MX query.
    EXPECT_EQ(server.count(), 21u);
    EXPECT_TRUE(asked(server, "mx11.many.test").empty());
}

// The blocking lookup reads the system's resolver configuration: it runs in
// a private mount namespace with a test resolv.conf.
TEST(MxIpAddresses, BlockingLookup)
{
    REQUIRE_ROOT();
    ScriptedServer server("127.16.22.1", script);
    // The callback hands its findings back as text, which is compared outside.
    auto result = resolving({"127.16.22.1", "domain .\n"}, [] {
        Context context;
        std::ostringstream out;
        struct Case {
            char const* domain;
            // The address family to look up: 4 or 6 for one of them, 0 for both.
            int version;
        } const cases[] = {{"order.test", 4}, {"order.test", 0}, {"nomx.test", 4}, {"nomx.test", 6},   {"dead.test", 0},
                           {"gone.test", 0},  {"nullmx.test", 0}, {"flaky.test", 0}, {"mixed.test", 6}};
        for (auto const& c : cases) {
            out << c.domain << "/" << c.version << ": ";
            try {
                // The constructor does the whole lookup and throws when there is nothing to
                // return.
                out << show(MxIpAddresses(context, c.domain, c.version));
            } catch (RcodeException const& e) {
                out << "rcode " << e.rcode();
            } catch (Exception const& e) {
                out << JobTesting::kind(e.type()) << " " << e.what();
            }
            out << "\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    // Unlike the job's test, this one accepts a single order for mx1's two addresses. nomx.test/6
    // fails although the domain has an IPv6 address, and mixed.test/6 fails because its exchanger
    // has only an IPv4 one.
    EXPECT_EQ(result.output, "order.test/4: 192.0.2.11 10 mx1.order.test 60, 192.0.2.21 20 mx2.order.test 60\n"
                             "order.test/0: 192.0.2.11 10 mx1.order.test 60, 2001:db8::11 10 mx1.order.test 60, 192.0.2.21 20 mx2.order.test 60\n"
                             "nomx.test/4: 192.0.2.5 0 nomx.test 60\n"
                             "nomx.test/6: nodata No records of this type\n"
                             "dead.test/0: nodata No records of this type\n"
                             "gone.test/0: rcode 3\n"
                             "nullmx.test/0: nodata domain accepts no mail (null MX)\n"
                             "flaky.test/0: unresponsive Unable to respond\n"
                             "mixed.test/6: nodata No records of this type\n");
}

} // namespace
