/*
 * Checks how resolver settings are read from resolv.conf and hosts texts and how they combine into
 * a DNS::Config. Tests write a text to a temporary file, parse it, and compare the values that
 * come out, going from the ResolvConf and Hosts parsers up to the Config built from both. The
 * second ResolvConf argument selects strict reading, where a bad line throws, or lenient reading,
 * where it is skipped. Tests that depend on the host name or on files under /etc run their body
 * through isolated() and compare the text it returns.
 */
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/hosts.h"
#include "support/isolation.h"
#include "dnslib/localdomain.h"
#include "dnslib/resolvconf.h"
#include "support/privileges.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using namespace Testing;

namespace {

// A resolver configuration file for one test, removed afterwards.
struct File {
    // The object owns the file on disk and its destructor unlinks it, so keep it in scope as long
    // as anything still has to open path, and do not copy it, as both copies would unlink the same
    // file.
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

// Joins the search domains with single spaces, in list order, so one string comparison checks
// content, count and order. The space goes before the second and later entries, so an empty list
// gives an empty string.
std::string join(DNS::ResolvConf const& conf)
{
    std::string result;
    for (size_t i = 0; i < conf.searchpaths(); ++i) result += (i ? " " : "") + conf.searchpath(i);
    return result;
}

TEST(ResolvConf, OptionsAndTheirLimits)
{
    // Rows show the value after parsing. Too large numbers are cut to the limit: timeout 99
    // becomes 30, attempts 9 becomes 5, ndots 20 becomes 15. Zero is kept for timeout, and a
    // non-number for ndots reads as 0, while negative numbers leave the defaults 5, 2 and 1 in
    // place.
    struct Case {
        char const* content;
        uint64_t timeout;
        uint64_t attempts;
        int ndots;
        bool rotate;
    } cases[] = {
        {"", 5, 2, 1, false},
        {"options timeout:99 attempts:9 ndots:20\n", 30, 5, 15, false},
        {"options timeout:3 attempts:1 ndots:2\n", 3, 1, 2, false},
        {"options timeout:0\n", 0, 2, 1, false},
        {"options ndots:x\n", 5, 2, 0, false},
        {"options rotate timeout:2\n", 2, 2, 1, true},
        {"options rotated\n", 5, 2, 1, false},
        {"options rotate\ttimeout:2\n", 5, 2, 1, false}, // a tab separates no options
        {"options  rotate\n", 5, 2, 1, true},           // an empty option is ignored
        {"OPTIONS attempts:4\n", 5, 4, 1, false},
        {"options timeout:-3 attempts:-1 ndots:-2\n", 5, 2, 1, false}, // negative numbers change nothing
        {"options timeout:4\noptions attempts:3\n", 4, 3, 1, false},
    };
    for (auto& c : cases) {
        File file(c.content);
        // Strict reading is used on purpose: a row such as "rotated" also proves that an unknown
        // option is ignored and is not an error that throws.
        DNS::ResolvConf conf(file.path.c_str(), true);
        EXPECT_EQ(conf.timeout(), c.timeout) << c.content;
        EXPECT_EQ(conf.attempts(), c.attempts) << c.content;
        EXPECT_EQ(conf.ndots(), c.ndots) << c.content;
        EXPECT_EQ(conf.rotate(), c.rotate) << c.content;
    }
}

TEST(ResolvConf, NameServersAndSearchDomains)
{
    // Mixes what lenient reading has to cope with: comments of both kinds, an empty line, a
    // keyword in mixed case, a tab after the keyword, an IPv6 address, and repeated blanks in the
    // search list.
    File file("# comment\n; another\n\nNameServer 192.0.2.1\nnameserver\t2001:db8::53\nnameserver 192.0.2.3 # note\n"
              "nameserver 192.0.2.4\nnameserver 192.0.2.5\nsearch one.example two.example\nsearch  three.example\t four.example  \n");
    DNS::ResolvConf conf(file.path.c_str(), false);
    ASSERT_EQ(conf.nameservers(), 4u); // the line with a comment after the address is skipped
    std::ostringstream servers;
    for (size_t i = 0; i < conf.nameservers(); ++i) servers << conf.nameserver(i) << ' ';
    EXPECT_EQ(servers.str(), "192.0.2.1 2001:db8::53 192.0.2.4 192.0.2.5 ");
    // The second search line replaces the first, so one.example and two.example are gone and do
    // not stay in front.
    EXPECT_EQ(join(conf), "three.example four.example");
}

TEST(ResolvConf, DomainIsTheLocalDomain)
{
    // The domain and search lines write the same list and the last one wins, whichever kind it is.
    // A domain of "." leaves that list empty.
    struct Case {
        char const* content;
        char const* search;
    } cases[] = {
        {"domain example.net\n", "example.net"},
        {"search a.example b.example\ndomain c.example\n", "c.example"},
        {"domain c.example\nsearch a.example b.example\n", "a.example b.example"},
        {"domain first.example\ndomain second.example\n", "second.example"},
        {"domain .\n", ""},
    };
    for (auto& c : cases) {
        File file(c.content);
        DNS::ResolvConf strict(file.path.c_str(), true);
        EXPECT_EQ(join(strict), c.search) << c.content;
    }
}

TEST(ResolvConf, StrictReadingStopsAtTheFirstBadLine)
{
    struct Case {
        char const* content;
        char const* error;
    } cases[] = {
        {"sortlist 130.155.160.0/255.255.240.0\n", ": unrecognized: sortlist 130.155.160.0/255.255.240.0"},
        {"nameserver 192.0.2.3 # note\n", ": invalid IP address supplied"},
        {"nameserver ns.example\n", ": invalid IP address supplied"},
        {"nameserver\n", ": unrecognized: nameserver"},
    };
    for (auto& c : cases) {
        File file(c.content);
        try {
            DNS::ResolvConf conf(file.path.c_str(), true);
            ADD_FAILURE() << "accepted " << c.content;
        } catch (std::runtime_error const& error) {
            // The message starts with the path of the file that was read, so the expected text is
            // built from the temporary path and the row's ending.
            EXPECT_EQ(error.what(), file.path + c.error);
        }
        // The same file has to load leniently, which shows that these errors concern single lines
        // and not the file as a whole.
        EXPECT_NO_THROW(DNS::ResolvConf(file.path.c_str(), false));
    }
    // A file that cannot be opened throws even in lenient mode, as leniency covers the lines and
    // not the file itself.
    try {
        DNS::ResolvConf conf("/nonexistent/resolv.conf", false);
        ADD_FAILURE();
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "/nonexistent/resolv.conf: failed to open file");
    }
}

// Without a search or domain line the host's own domain is searched; the
// host name is set in a private UTS namespace.
TEST(ResolvConf, HostDomainWhenNothingIsSearched)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    File empty("nameserver 127.12.0.1\n");
    File domain("domain .\n");
    struct Case {
        char const* hostname;
        // A reference to the path inside one of the File objects above, so those have to be
        // declared before the table and outlive it.
        std::string const& path;
        char const* search;
    } cases[] = {
        {"a.example.org", empty.path, "example.org"},
        {"mail.example.org.", empty.path, "example.org"},
        {"nodot", empty.path, ""},
        {"a.example.org", domain.path, ""}, // an explicit root domain is kept
    };
    for (auto& c : cases) {
        // The body hands its findings back as text, and the checks on it are made out here on
        // result.output.
        auto result = isolated({}, [&] {
            DNS::ResolvConf conf(c.path.c_str(), true);
            return join(conf) + "|" + static_cast<char const*>(DNS::LocalDomain());
        }, c.hostname);
        ASSERT_TRUE(result.ok) << result.output;
        // The bar ends the search list. Without it an expected empty list would be a prefix of
        // every output and the "nodot" row could not fail. The local domain after the bar is
        // printed but not compared.
        std::string expected = std::string(c.search) + "|";
        EXPECT_EQ(result.output.substr(0, expected.size()), expected) << c.hostname;
    }
}

TEST(Hosts, NamesAndAddresses)
{
    DNS::Hosts hosts;
    // Comment lines and empty lines count as parsed, so parse() returns true for them too, and
    // false is left for a line that does not start with an address.
    for (std::string line : {"192.0.2.7\tweb WEB www", "2001:db8::7 web", "# 192.0.2.9 commented", "", "192.0.2.8 other # old-name",
                             "192.0.2.10 second web", "  192.0.2.11 indented"}) {
        EXPECT_TRUE(hosts.parse(line.data(), line.size())) << line;
    }
    std::string bad = "not-an-address name";
    EXPECT_FALSE(hosts.parse(bad.data(), bad.size()));
    EXPECT_FALSE(hosts.exists("name"));

    ASSERT_NE(hosts.lookup("Web", 4), nullptr);
    EXPECT_EQ(*hosts.lookup("Web", 4), DNS::Ip("192.0.2.7"));
    EXPECT_EQ(*hosts.lookup("web", 6), DNS::Ip("2001:db8::7"));
    EXPECT_EQ(*hosts.lookup("web", 0), DNS::Ip("192.0.2.7")); // the first listed
    EXPECT_EQ(hosts.lookup("other", 6), nullptr);
    EXPECT_STREQ(hosts.lookup(DNS::Ip("192.0.2.7")), "web");
    EXPECT_STREQ(hosts.lookup(DNS::Ip("192.0.2.11")), "indented");
    EXPECT_EQ(hosts.lookup(DNS::Ip("192.0.2.9")), nullptr);
    // Text after '#' is a comment, not more names.
    EXPECT_FALSE(hosts.exists("old-name"));
    EXPECT_FALSE(hosts.exists("#"));
    EXPECT_TRUE(hosts.exists("OTHER"));

    DNS::Hosts copy(hosts);
    EXPECT_STREQ(copy.lookup(DNS::Ip("192.0.2.10")), "second");
}

TEST(Hosts, Files)
{
    File file("127.0.0.1 localhost\n::1 localhost ip6-localhost\n");
    DNS::Hosts hosts(file.path.c_str());
    EXPECT_EQ(*hosts.lookup("localhost", 6), DNS::Ip("::1"));
    // load() reports a missing file by returning false, while the constructor throws for it.
    EXPECT_FALSE(hosts.load("/nonexistent/hosts"));
    EXPECT_THROW(DNS::Hosts("/nonexistent/hosts"), std::runtime_error);
}

TEST(Config, BuiltInAndFromFiles)
{
    DNS::Config builtin;
    EXPECT_EQ(builtin.nameservers(), 0u);
    EXPECT_EQ(builtin.hosts().size(), 0u);
    EXPECT_EQ(builtin.timeout(), 60.0);
    EXPECT_EQ(builtin.attempts(), 5u);
    EXPECT_EQ(builtin.interval(), 2.0);
    EXPECT_EQ(builtin.ndots(), 1);
    EXPECT_FALSE(builtin.rotate());

    File resolv("nameserver 127.12.0.1\noptions timeout:3 attempts:4 rotate ndots:2\nsearch example.org\n");
    File hosts("192.0.2.7 web\n");
    DNS::ResolvConf conf(resolv.path.c_str(), true);
    DNS::Config config(conf, hosts.path.c_str());
    EXPECT_EQ(config.timeout(), 3.0);
    // The file's timeout sets the interval as well: both become 3, where the built-in values
    // differ, 60 and 2.
    EXPECT_EQ(config.interval(), 3.0);
    EXPECT_EQ(config.attempts(), 4u);
    EXPECT_TRUE(config.rotate());
    EXPECT_EQ(config.ndots(), 2);
    EXPECT_EQ(config.searchpath(0), "example.org");
    EXPECT_TRUE(config.exists("WEB"));
    // An appended server goes behind those from the file, so it gets index 1.
    config.append(DNS::Ip("127.12.0.2"));
    EXPECT_EQ(config.nameservers(), 2u);
    EXPECT_EQ(config.nameserver(1), DNS::Ip("127.12.0.2"));

    try {
        DNS::Config missing(conf, "/nonexistent/hosts");
        ADD_FAILURE();
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "failed to load /nonexistent/hosts");
    }
}

// createConfig(true) reads the system files: here test files mounted over
// them in a private mount namespace.
TEST(Config, SystemConfigurationFromTheSystemFiles)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    File resolv("nameserver 127.12.0.9\nsearch sys.example\noptions attempts:1\n");
    File hosts("192.0.2.70 systemhost\n");
    // Each pair names the test file first and then the system path it covers.
    auto result = isolated({{resolv.path, "/etc/resolv.conf"}, {hosts.path, "/etc/hosts"}}, [] {
        auto config = DNS::createConfig(true);
        std::ostringstream out;
        out << config->nameservers() << ' ' << config->nameserver(0) << ' ' << config->searchpath(0) << ' '
            << config->attempts() << ' ' << config->exists("systemhost");
        auto builtin = DNS::createConfig(false);
        out << ' ' << builtin->nameservers();
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    // The fields are one name server, its address, the search domain, one attempt and 1 for the
    // known host. The last 0 is the built-in configuration's server count, so createConfig(false)
    // took nothing from the mounted files.
    EXPECT_EQ(result.output, "1 127.12.0.9 sys.example 1 1 0");
}

} // namespace
