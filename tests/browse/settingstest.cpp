// The download settings read from the options: address lists
// (download-blacklist, download-whitelist) and the proxy (download-proxy).

#include "browse/ipaddresses.h"
#include "browse/proxy.h"

#include "dns/idnexception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::Browse::IpAddresses;
using Quillmere::Browse::Proxy;

namespace {

IpAddresses list(std::string const& text)
{
    return IpAddresses(text.data(), text.size());
}

std::string failure(std::string const& text)
{
    try {
        list(text);
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "";
}

struct Entry {
    std::string address;
    int bits;
    int port;
    bool operator==(Entry const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Entry const& entry)
{
    return out << entry.address << "/" << entry.bits << ":" << entry.port;
}

std::vector<Entry> entries(IpAddresses const& addresses)
{
    std::vector<Entry> result;
    for (auto const& entry : addresses) {
        std::ostringstream address;
        address << entry.range.ip();
        result.push_back({address.str(), entry.range.mask().bits(), entry.port});
    }
    return result;
}

TEST(IpAddresses, Entries)
{
    struct Case {
        char const* text;
        std::vector<Entry> entries;
    } const cases[] = {
        {"10.0.0.0/8;192.0.2.7:8080,[::1]:443",
         {{"10.0.0.0", 8, 0}, {"192.0.2.7", 32, 8080}, {"::1", 128, 443}}},
        // An unbracketed IPv6 address keeps its last group.
        {"2001:db8::1:80", {{"2001:db8::1:80", 128, 0}}},
        {"2001:db8::/32", {{"2001:db8::", 32, 0}}},
        {"192.0.2.0/24:25", {{"192.0.2.0", 24, 25}}},
        {"[2001:db8::/48]:443", {{"2001:db8::", 48, 443}}},
        {"[::1]", {{"::1", 128, 0}}},
        {"192.0.2.1:65535", {{"192.0.2.1", 32, 65535}}},
        // One separator may end the text.
        {"10.0.0.1;", {{"10.0.0.1", 32, 0}}},
        {"", {}},
    };
    for (auto const& c : cases) EXPECT_EQ(entries(list(c.text)), c.entries) << c.text;
}

TEST(IpAddresses, MalformedTextsStopTheStart)
{
    std::pair<char const*, char const*> const cases[] = {
        {"192.0.2.1:65536", "invalid port number"},
        {"192.0.2.1:65537", "invalid port number"},
        {"192.0.2.1:0", "invalid port number"},
        {"192.0.2.1:", "invalid port number"},
        {"192.0.2.1:8a", "invalid port number"},
        {"192.0.2.1:+80", "invalid port number"},
        {"[::1]:99999", "invalid port number"},
        {"10.0.0.1;;10.0.0.2", "invalid IP address supplied"},
        {";", "invalid IP address supplied"},
        {"10.0.0.1, 10.0.0.2", "invalid IP address supplied"},
        {"example.com", "invalid IP address supplied"},
        {"[]", "invalid IP address supplied"},
        // An IPv4-mapped address counts as IPv4, so its last colon starts a
        // port.
        {"::ffff:192.0.2.1", "invalid port number"},
        // A bad prefix never widens an entry to every address.
        {"10.0.0.0/33", "invalid prefix length"},
        {"10.0.0.0/", "invalid prefix length"},
        {"10.0.0.0/8x", "invalid prefix length"},
        {"10.0.0.0/-8", "invalid prefix length"},
        {"10.0.0.0/999999999999", "invalid prefix length"},
        {"[::1/129]:80", "invalid prefix length"},
        {"10.0.0.0/33:80", "invalid prefix length"},
    };
    for (auto const& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
}

TEST(IpAddresses, Contains)
{
    IpAddresses addresses = list("192.0.2.0/24:443,198.51.100.7,2001:db8::/32");
    struct Case {
        char const* ip;
        uint16_t port;
        bool contained;
    } const cases[] = {
        {"192.0.2.9", 443, true},  {"192.0.2.9", 80, false},     {"192.0.3.9", 443, false},
        {"198.51.100.7", 1, true}, {"198.51.100.8", 1, false},   {"2001:db8:ff::1", 25, true},
        {"2001:db9::1", 25, false}, {"::ffff:198.51.100.7", 9, true},
    };
    for (auto const& c : cases) EXPECT_EQ(addresses.contains(DNS::Ip(c.ip), c.port), c.contained) << c.ip;

    IpAddresses everything = list("0.0.0.0/0");
    EXPECT_TRUE(everything.contains(DNS::Ip("203.0.113.1"), 80));
    EXPECT_FALSE(everything.contains(DNS::Ip("::1"), 80));
    EXPECT_FALSE(IpAddresses().contains(DNS::Ip("203.0.113.1"), 80));

    // Lists fill from several texts in order.
    IpAddresses joined;
    joined.add(list("10.0.0.1"));
    joined.add(list("10.0.0.2:80"));
    EXPECT_EQ(entries(joined), (std::vector<Entry>{{"10.0.0.1", 32, 0}, {"10.0.0.2", 32, 80}}));
}

TEST(Proxy, Settings)
{
    struct Case {
        char const* text;
        int type;
        char const* host;
        uint16_t port;
    } const cases[] = {
        {"HTTP://proxy.example", Proxy::http, "proxy.example", 80},
        {"http://proxy.example:3128", Proxy::http, "proxy.example", 3128},
        {"socks://proxy.example", Proxy::socks, "proxy.example", 1080},
        {"SOCKS://10.0.0.1:9050/", Proxy::socks, "10.0.0.1", 9050},
        {"haproxy://proxy.example:8443/some/path", Proxy::haproxy, "proxy.example", 8443},
        {"haproxy://proxy.example", Proxy::haproxy, "proxy.example", 80},
        {"http://proxy.example:0", Proxy::http, "proxy.example", 0},
        {"http://proxy.example:65535", Proxy::http, "proxy.example", 65535},
        {"http://[2001:db8::1]:3128", Proxy::http, "2001:db8::1", 3128},
        {"socks://[::1]", Proxy::socks, "::1", 1080},
    };
    for (auto const& c : cases) {
        Proxy proxy(c.text);
        EXPECT_EQ(proxy.type(), c.type) << c.text;
        EXPECT_EQ(proxy.host(), c.host) << c.text;
        EXPECT_EQ(proxy.port(), c.port) << c.text;
    }
}

TEST(Proxy, Failures)
{
    std::pair<char const*, char const*> const cases[] = {
        {"", "empty proxy url"},
        {"ftp://proxy.example", "unknown proxy type"},
        {"proxy.example:3128", "unknown proxy type"},
        {"https://proxy.example", "unknown proxy type"},
        {"http://proxy.example:03128", "invalid port"},
        {"http://proxy.example:", "invalid port"},
        {"http://proxy.example:+80", "invalid port"},
        {"http://proxy.example:65536", "invalid port"},
        {"http://proxy.example:123456", "invalid port"},
        {"http://proxy.example:80:81", "invalid port"},
        // Credentials are not supported, and never shown.
        {"http://user:secret@proxy.example:3128", "invalid port"},
        {"http://", "invalid proxy host"},
        {"http://:3128", "invalid proxy host"},
        {"http://[nope]:3128", "invalid proxy host"},
        {"http://[::1:3128", "invalid proxy host"},
        {"http://[::1]x:3128", "invalid proxy host"},
    };
    for (auto const& [text, message] : cases) {
        try {
            Proxy proxy(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), message) << text;
        }
    }
    EXPECT_THROW(Proxy(nullptr), std::runtime_error);
    EXPECT_THROW(Proxy("http://bad_host.example"), Quillmere::Dns::IdnException);
    EXPECT_THROW(Proxy("http://user@proxy.example"), Quillmere::Dns::IdnException);
}

} // namespace
