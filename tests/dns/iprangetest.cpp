/*
 * Checks the address value types and the blocking lookup: reading prefixes, building netmasks,
 * stepping addresses, range membership, and address lists with their TTLs. The value tests run
 * through tables and need no name server; where input must be refused, they catch the exception
 * and compare its text. The last two tests do look names up, so they run a lambda under replaced
 * resolver settings and are skipped without the privileges this takes. Such a lambda returns all
 * it found as one text, which is compared after it has finished.
 */
#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/context.h"
#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/ipaddress.h"
#include "dns/ipaddresses.h"
#include "dns/ipmask.h"
#include "dns/iprange.h"
#include "dns/rcodeexception.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "support/privileges.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;

namespace {

// Comparing the printed form makes a failed expectation show readable addresses.
std::string text(DNS::Ip const& ip)
{
    std::ostringstream out;
    out << ip;
    return out.str();
}

TEST(IpMask, PrefixLengths)
{
    // An empty prefix text stands for the full length, 32 or 128 by version. "024" is read as
    // decimal 24, not as octal 20.
    struct Case {
        unsigned char version;
        char const* text;
        int bits; // -1: refused
    } cases[] = {
        {4, "24", 24}, {4, "0", 0}, {4, "32", 32}, {4, "", 32}, {6, "", 128}, {6, "64", 64}, {6, "128", 128}, {4, "024", 24},
        // A bad or too long prefix never widens a range to every address.
        {4, "33", -1}, {4, "40", -1}, {6, "129", -1}, {4, "-1", -1}, {4, "x", -1}, {4, "24x", -1}, {4, "+24", -1}, {4, " 24", -1},
        {6, "999999999999999999999999999999", -1},
    };
    for (auto& c : cases) {
        // A refused row has to throw. ADD_FAILURE is reached only if the constructor returns, and
        // the text check keeps another runtime error from passing for the right one.
        if (c.bits < 0) {
            try {
                IpMask mask(c.version, c.text, std::strlen(c.text));
                ADD_FAILURE() << "accepted " << c.text;
            } catch (std::runtime_error const& error) {
                EXPECT_STREQ(error.what(), "invalid prefix length");
            }
            continue;
        }
        IpMask mask(c.version, c.text, std::strlen(c.text));
        EXPECT_EQ(mask.bits(), c.bits) << c.text;
        EXPECT_EQ(mask.version(), c.version);
    }
    // Only `length` bytes are read.
    EXPECT_EQ(IpMask(4, "16 and more", 2).bits(), 16);
}

TEST(IpAddress, NetmasksAndIncrements)
{
    struct Mask {
        unsigned char version;
        char const* bits;
        char const* netmask;
    } masks[] = {
        {4, "24", "255.255.255.0"}, {4, "0", "0.0.0.0"}, {4, "32", "255.255.255.255"}, {4, "9", "255.128.0.0"},
        {6, "65", "ffff:ffff:ffff:ffff:8000::"}, {6, "0", "::"}, {6, "128", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (auto& m : masks) EXPECT_EQ(text(IpAddress(IpMask(m.version, m.bits, std::strlen(m.bits)))), m.netmask) << m.bits;
    try {
        // The test does not settle which of the two constructors throws, only that no address
        // comes out of an unknown version.
        IpAddress none{IpMask(5, "", 0)};
        ADD_FAILURE();
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "invalid ip version");
    }

    struct Step {
        char const* from;
        char const* to;
    } steps[] = {
        {"10.0.0.255", "10.0.1.0"}, {"10.255.255.255", "11.0.0.0"}, {"255.255.255.255", "255.255.255.255"},
        {"::ff", "::100"},          {"2001:db8::ffff", "2001:db8::1:0"}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (auto& s : steps) {
        IpAddress address(s.from, false);
        // The postfix form hands back the old value while the object moves on; both are checked
        // below.
        IpAddress before = address++;
        EXPECT_EQ(text(before), text(IpAddress(s.from, false)));
        EXPECT_EQ(text(address), s.to) << s.from;
        // The prefix form returns the address already stepped.
        EXPECT_EQ(text(++IpAddress(s.from, false)), s.to);
    }
}

TEST(IpAddress, NumericTextOnlyUnlessResolving)
{
    EXPECT_EQ(text(IpAddress("192.0.2.1", false)), "192.0.2.1");
    // An IPv4 address written in mapped IPv6 form is held as version 4, which the range tests
    // below build on.
    EXPECT_EQ(IpAddress("::ffff:192.0.2.1", false).version(), 4);
    try {
        IpAddress named("www.example", false);
        ADD_FAILURE();
    } catch (GaiException const& error) {
        EXPECT_EQ(error.code(), EAI_NONAME);
        EXPECT_STREQ(error.what(), gai_strerror(EAI_NONAME));
        // Asked through the base class, as a caller that catches Exception would.
        EXPECT_TRUE(static_cast<Exception const&>(error).nxdomain());
    }
}

TEST(IpRange, ContainsAndExcludes)
{
    struct Case {
        char const* range;
        char const* address;
        bool inside;
    } cases[] = {
        {"10.0.0.0/8", "10.255.0.1", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8", "::ffff:10.1.1.1", true},
        {"10.0.0.0/8", "2001:db8::1", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"10.1.2.3/", "10.1.2.3", true},
        {"10.1.2.3/", "10.1.2.4", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/32", "192.0.2.1", false},
        {"fe80::/10", "febf::1", true},
        {"fe80::/10", "fec0::1", false},
        {"::1", "::1", true},
        {"::ffff:10.0.0.1/8", "10.9.9.9", true}, // an IPv4 range, written mapped
    };
    for (auto& c : cases) {
        // This constructor takes the length along with the text; the one in the next test takes a
        // terminated string.
        IpRange range(c.range, std::strlen(c.range));
        EXPECT_EQ(range.contains(DNS::Ip(c.address)), c.inside) << c.range << " " << c.address;
    }
    IpRange standard;
    EXPECT_EQ(text(standard.ip()), "0.0.0.0");
    EXPECT_EQ(standard.mask().bits(), 32);
    EXPECT_TRUE(standard.contains(DNS::Ip("0.0.0.0")));
    EXPECT_FALSE(standard.contains(DNS::Ip("0.0.0.1")));
}

TEST(IpRange, RefusesBadTexts)
{
    struct Case {
        char const* range;
        char const* error;
    } cases[] = {
        {"10.0.0.0/40", "invalid prefix length"},
        {"10.0.0.0/-1", "invalid prefix length"},
        {"10.0.0.0/x", "invalid prefix length"},
        {"10.0.0.0/8/8", "invalid prefix length"},
        {"::ffff:10.0.0.1/104", "invalid prefix length"}, // an IPv4 range takes at most 32
        {"2001:db8::/129", "invalid prefix length"},
        {"example.com/24", "invalid IP address supplied"},
        {"", "invalid IP address supplied"},
        {"10.0.0.0-10.0.0.9", "invalid IP address supplied"},
    };
    for (auto& c : cases) {
        try {
            IpRange range(c.range);
            ADD_FAILURE() << "accepted " << c.range;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), c.error) << c.range;
        }
    }
}

TEST(IpAddresses, ListsAndTtls)
{
    // The TTL of a list is the lowest of its items, here 60 out of 300, 60 and 3600, and 0 when
    // the list is empty. ttl(i) gives the value of one item.
    IpAddresses list;
    EXPECT_EQ(list.ttl(), 0u);
    list.append(DNS::Ip("192.0.2.1"), 300);
    list.append(DNS::Ip("192.0.2.2"), 60);
    list.append(DNS::Ip("2001:db8::1"), 3600);
    EXPECT_EQ(list.ttl(), 60u);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.ttl(2), 3600u);

    Message message;
    message.id = 5;
    message.questions.emplace_back("web.test", 1);
    // The alias in front is passed over and its TTL of 10 does not count, so the list's TTL comes
    // out as 20. The fourth record holds two bytes where an IPv4 address needs four, and the valid
    // one behind it is no longer taken.
    message.answers = {record("web.test", 5, 10, wireName("host.test")), record("host.test", 1, 20, aData("192.0.2.7")),
                       record("host.test", 28, 30, aaaaData("2001:db8::7")), record("host.test", 1, 40, {1, 2}),
                       record("host.test", 1, 50, aData("192.0.2.9"))};
    Bytes bytes = message.encode();
    IpAddresses fromResponse;
    // Both address types are collected, although the question in the message asked for type 1
    // only.
    fromResponse.append(DNS::Response(bytes.data(), bytes.size()));
    ASSERT_EQ(fromResponse.size(), 2u); // the short record ends the scan
    EXPECT_EQ(text(fromResponse[0]), "192.0.2.7");
    EXPECT_EQ(text(fromResponse[1]), "2001:db8::7");
    EXPECT_EQ(fromResponse.ttl(), 20u);
}

// Owns a temporary file for as long as the object lives. Keep it a named local that outlasts the
// code using the path; a copy would remove the same file when it goes.
struct File {
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

// four.test has only IPv4 addresses, six.test only an IPv6 one, and both.test one of each. Any
// other question gets an empty answer, except for missing.test, which does not exist.
std::vector<Reply> addresses(Received const& q)
{
    if (q.name == "four.test" && q.type == 1) return {{answer(q, {record(q.name, 1, 300, aData("192.0.2.4")), record(q.name, 1, 60, aData("192.0.2.5"))})}};
    if (q.name == "six.test" && q.type == 28) return {{answer(q, {record(q.name, 28, 120, aaaaData("2001:db8::6"))})}};
    if (q.name == "both.test" && q.type == 1) return {{answer(q, {record(q.name, 1, 300, aData("192.0.2.8"))})}};
    if (q.name == "both.test" && q.type == 28) return {{answer(q, {record(q.name, 28, 300, aaaaData("2001:db8::8"))})}};
    if (q.name == "missing.test") return {{answer(q, {}, 3)}};
    return {{answer(q, {})}};
}

TEST(IpAddresses, BlockingLookups)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.14.10.1", addresses);
    auto result = resolving({"127.14.10.1", "domain .\n"}, [] {
        Context context;
        std::ostringstream out;
        // Version 0 asks for both families, while 4 and 6 limit the list to one.
        struct Case {
            char const* name;
            int version;
        } cases[] = {{"2001:db8::99", 6}, {"four.test", 0}, {"four.test", 4}, {"four.test", 6}, {"six.test", 0},
                     {"six.test", 4}, {"both.test", 0}, {"missing.test", 0}};
        for (auto& c : cases) {
            out << c.name << "/" << c.version << ":";
            try {
                // A failure is written in place of the addresses, so each case leaves one line and
                // the next still runs.
                IpAddresses list(context, c.name, c.version);
                for (size_t i = 0; i < list.size(); ++i) out << " " << list[i] << "@" << list.ttl(i);
            } catch (Exception const& error) {
                out << " " << error.what();
            }
            out << "\n";
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    // A literal carries a TTL of 0 here. With version 0 an empty answer for one family does no
    // harm as long as the other has addresses, and the IPv4 addresses come first.
    EXPECT_EQ(result.output, "2001:db8::99/6: 2001:db8::99@0\n"
                             "four.test/0: 192.0.2.4@300 192.0.2.5@60\n"
                             "four.test/4: 192.0.2.4@300 192.0.2.5@60\n"
                             "four.test/6: No records of this type\n"
                             "six.test/0: 2001:db8::6@120\n"
                             "six.test/4: No records of this type\n"
                             "both.test/0: 192.0.2.8@300 2001:db8::8@300\n"
                             "missing.test/0: rcode 3 (NXDOMAIN): Non-Existent Domain\n");
    // The literal was never asked for.
    for (auto& r : server.received()) EXPECT_NE(r.name, "2001:db8::99");
}

// IpAddress with resolution goes through the system's resolver: here a test
// hosts file and a name-service configuration that reads only files.
TEST(IpAddress, ResolvesThroughTheSystem)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    File hosts("192.0.2.90 system.test\n");
    File nsswitch("hosts: files\n");
    File resolv("nameserver 127.14.11.1\n");
    // Each pair names a prepared file and the system path it stands in for while the lambda runs.
    auto result = isolated({{hosts.path, "/etc/hosts"}, {nsswitch.path, "/etc/nsswitch.conf"}, {resolv.path, "/etc/resolv.conf"}}, [] {
        std::ostringstream out;
        out << IpAddress("system.test", true);
        try {
            // Built only to see it throw. If it did not, the " 1" would be missing from the output
            // and the comparison would fail.
            IpAddress("unknown.test", true);
        } catch (GaiException const& error) {
            out << " " << (error.code() == EAI_NONAME);
        }
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "192.0.2.90 1");
}

} // namespace
