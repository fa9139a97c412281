/*
 * Sends blocking DNS queries to a scripted server on a loopback address and checks how they end:
 * with records, an error code, a timeout or no callback at all. A test starts the server before
 * the isolated code runs, because that code finds the server through resolver files put in place
 * for it. The isolated code returns one string, built from a recording handler or from caught
 * exceptions. The expectations outside compare that string whole, so the order and number of
 * callbacks count as well.
 */
#include "dns/arecord.h"
#include "dns/context.h"
#include "dns/dkimrecord.h"
#include "dns/exception.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/handler.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "support/privileges.h"

#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;

namespace {

// Keeps a temporary file for the length of a scope. It has to outlive the isolated run that puts
// its path in place of a system file, because the destructor unlinks it.
struct File {
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

// Appends a piece of text for each callback, so a missing, repeated or reordered report changes
// the string.
class Log : public DNS::Handler {
public:
    void onResolved(DNS::Operation const*, DNS::Response const& response) override { text += "resolved " + std::to_string(response.records(ns_s_an)) + ";"; }
    void onFailure(DNS::Operation const*, int rcode) override { text += "failure " + std::to_string(rcode) + ";"; }
    void onTimeout(DNS::Operation const* operation) override
    {
        // Written before the base handler runs, because that one reports the timeout again as a
        // failure with code 2. A silent server therefore leaves "timeout;failure 2;" in this
        // order.
        text += "timeout;";
        DNS::Handler::onTimeout(operation);
    }
    std::string text;
};

// The last number given to answer is the response code: 3 is NXDOMAIN, 2 is SERVFAIL. An empty
// reply list sends nothing and makes the client time out, while an answer without records is a
// success with an empty section, which is what empty.test gets.
std::vector<Reply> script(Received const& q)
{
    if (q.name == "there.test" && q.type == 1) return {{answer(q, {record(q.name, 1, 60, aData("192.0.2.41")), record(q.name, 1, 60, aData("192.0.2.42"))})}};
    if (q.name == "key._domainkey.there.test") return {{answer(q, {record(q.name, 16, 60, txtData({"v=DKIM1; k=rsa; p=AAAA"}))})}};
    if (q.name == "missing.test") return {{answer(q, {}, 3)}};
    if (q.name == "failing.test") return {{answer(q, {}, 2)}};
    if (q.name == "silent.test") return {};
    return {{answer(q, {})}};
}

// Returns the text of the body, or one line naming the kind of exception it threw. The derived
// types must be caught before Exception, which would otherwise take them all and lose the "rcode"
// and "timeout" prefixes.
template <typename Body>
std::string attempt(Body const& body)
{
    try {
        return body();
    } catch (RcodeException const& e) {
        return std::string("rcode ") + std::to_string(e.rcode()) + " " + e.what();
    } catch (TimeoutException const& e) {
        return std::string("timeout ") + e.what();
    } catch (Exception const& e) {
        return std::string("exception ") + e.what();
    }
}

// The blocking query reads /etc/resolv.conf and /etc/hosts: it runs in a
// private mount namespace in which test files stand in for them.
TEST(BlockingQuery, OutcomesOfOneQuery)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.14.1.1", script);
    // local.test stands only in the hosts text. The script would answer it with no records, giving
    // "resolved 0", so the expected "resolved 1" shows that the hosts entry was used.
    auto result = resolving({"127.14.1.1", "domain .\n", "192.0.2.40 local.test\n"}, [] {
        Context context;
        std::ostringstream out;
        for (char const* name : {"there.test", "missing.test", "silent.test", "local.test", "bad..name"}) {
            Log log;
            // The result tells whether an answer came, not whether it was good: NXDOMAIN gives 1,
            // a timeout 0. The malformed name also gives 0, but with no callback, so its log stays
            // empty.
            bool received = context.query(name, ns_t_a, &log);
            out << name << ": " << received << " " << log.text << "\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "there.test: 1 resolved 2;\n"
                             "missing.test: 1 failure 3;\n"
                             "silent.test: 0 timeout;failure 2;\n"
                             "local.test: 1 resolved 1;\n"
                             "bad..name: 0 \n");
}

TEST(BlockingQuery, RecordListsThrowTheirFailures)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.14.2.1", script);
    auto result = resolving({"127.14.2.1", "domain .\n"}, [] {
        Context context;
        std::ostringstream out;
        out << attempt([&] {
            ARecords a(context, "there.test");
            std::ostringstream text;
            text << a.size() << " " << a[0].ip() << " " << a[1].ip();
            return text.str();
        }) << "\n";
        out << attempt([&] {
            DkimRecords keys(context, "key._domainkey.there.test");
            return keys[0].p();
        }) << "\n";
        // One name for each way to fail. The malformed name ends in the same exception as a name
        // without records, so a caller cannot tell these two apart by the text.
        for (char const* name : {"missing.test", "failing.test", "silent.test", "empty.test", "bad..name"}) {
            out << attempt([&] {
                ARecords a(context, name);
                return std::string("no error");
            }) << "\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "2 192.0.2.41 192.0.2.42\n"
                             "AAAA\n"
                             "rcode 3 rcode 3 (NXDOMAIN): Non-Existent Domain\n"
                             "rcode 2 rcode 2 (SERVFAIL): Server Failure\n"
                             "timeout DNS request timeout\n"
                             "exception No records of this type\n"
                             "exception No records of this type\n");
}

// The system resolver's state lists IPv6 servers without an IPv4 address
// (0.0.0.0, which would mean this host): they are not added. Nor is
// 127.14.6.1 a second time, which the configuration lists already: the three
// sends go to ::1, 127.14.6.1 and ::1 again - never 0.0.0.0, and never
// twice to 127.14.6.1 in one round.
TEST(BlockingQuery, SystemStateAddsOnlyIpv4Servers)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    // Receives queries without answering, so the count at the end is the number of sends that
    // reached this address.
    ScriptedServer server("127.14.6.1", [](Received const&) { return std::vector<Reply>{}; });
    File resolv("nameserver ::1\nnameserver 127.14.6.1\noptions timeout:1 attempts:3\ndomain .\n");
    File hosts("");
    auto result = isolated({{resolv.path, "/etc/resolv.conf"}, {hosts.path, "/etc/hosts"}}, [] {
        Context context;
        Log log;
        return std::to_string(context.query("silent.test", ns_t_a, &log)) + " " + log.text;
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "0 timeout;failure 2;");
    // The outcome text would be the same if the address were listed twice; only this count shows a
    // repeated send.
    EXPECT_EQ(server.count(), 1u);
}

} // namespace
